#include "camera/view.hpp"

#include "base/lib.hpp"
#include "camera_protocol/peer_text.hpp"
#include "direct/direct.hpp"
#include "hub/listing_client.hpp"

namespace obs_camera_plugin {

CameraView camera_view(CameraSourceState* shared, const PickerTexts& texts) {
    // Plain names rather than a structured binding, so that the lambda below
    // can capture them with every compiler.
    auto read =
        shared != nullptr ? shared->settings() : std::pair<Settings, std::uint64_t>{Settings{}, 0};
    Settings& settings = read.first;
    const std::uint64_t generation = read.second;

    std::vector<direct::Phone> phones;
    if (auto service = direct::direct_service()) {
        service->look();
        phones = service->phones();
    }

    Result<hub::Listing> listing = hub::fetch_listing(settings);
    CameraView view;
    for (auto& [label, value] :
         picker_rows(settings, listing ? &*listing : nullptr, phones, texts)) {
        // Names in the labels come from Orvanta and from phones.
        view.rows.push_back(
            {camera_protocol::one_line_peer_text(label, picker_label_max_characters),
             std::move(value)});
    }

    if (shared == nullptr) {
        view.status =
            status_line(settings, listing ? &*listing : nullptr, !listing, phones, CameraStatus{});
        return view;
    }

    std::optional<std::string> to_log;
    view.status = shared->with_status([&](CameraStatusCache& cache) {
        if (shared->stopping() || !shared->current(generation)) {
            return cache.text;
        }
        cache.scope_to(generation);
        if (!listing && names_hub(settings)) {
            bool seen = cache.catalog && !cache.catalog->listing &&
                        cache.catalog->listing.error() == listing.error();
            if (!seen) {
                to_log = listing.error();
            }
        }
        cache.catalog = Catalog{phones, listing};
        cache.update_text(settings);
        return cache.text;
    });
    if (to_log) {
        log(log_info, shown_name(settings) + ": " + *to_log);
    }
    return view;
}

std::string status_markup(std::string_view text) {
    const std::string shown = camera_protocol::one_line_peer_text(text, status_max_characters);
    if (shown.find('<') == std::string::npos) {
        return shown;
    }
    // One pass: replacing in place would move the rest of the text once per
    // bracket, and this runs on OBS's window thread.
    std::string markup = "<qt>";
    markup.reserve(shown.size() + shown.size() / 2 + 9);
    for (char c : shown) {
        switch (c) {
        case '&':
            markup += "&amp;";
            break;
        case '<':
            markup += "&lt;";
            break;
        case '>':
            markup += "&gt;";
            break;
        default:
            markup += c;
        }
    }
    markup += "</qt>";
    return markup;
}

} // namespace obs_camera_plugin
