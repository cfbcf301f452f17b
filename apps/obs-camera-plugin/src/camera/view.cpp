#include "camera/view.hpp"

#include "base/lib.hpp"
#include "camera_protocol/peer_text.hpp"
#include "direct/direct.hpp"
#include "hub/listing_client.hpp"

namespace obs_camera_plugin {

namespace {

// Stores a listing answer for `generation` and has the view rebuilt when
// that changes what it shows. Runs on the listing fetch's thread.
void take_listing(CameraSourceState& shared, const Settings& settings, std::uint64_t generation,
                  Result<hub::Listing> listing) {
    std::optional<std::string> to_log;
    std::optional<std::string> shows = shared.with_status([&](CameraStatusCache& cache) {
        std::optional<std::string> changed;
        if (shared.stopping() || !shared.current(generation)) {
            return changed;
        }
        cache.scope_to(generation);
        if (!listing && names_hub(settings)) {
            bool seen = cache.catalog && !cache.catalog->listing &&
                        cache.catalog->listing.error() == listing.error();
            if (!seen) {
                to_log = listing.error();
            }
        }
        bool listing_changed = cache.take_listing(std::move(listing), shared.host().now_us());
        if (cache.update_text(settings) || listing_changed) {
            changed = cache.shows();
        }
        return changed;
    });
    if (to_log) {
        shared.host().log(log_info, shown_name(settings) + ": " + *to_log);
    }
    if (shows && !shared.stopping() && shared.current(generation)) {
        shared.refresh_view(std::move(*shows));
    }
}

// A fetch that ends without an answer lets the next view ask again.
void forget_asking(CameraSourceState& shared, std::uint64_t generation) {
    shared.with_status([&](CameraStatusCache& cache) {
        if (cache.scope == generation) {
            cache.listing_asked = false;
        }
    });
}

void fetch_for_view(CameraSourceState& shared, const Settings& settings, std::uint64_t generation) {
    const bool started = shared.listing_fetch().want(
        [&shared, settings, generation](const camera_protocol::Cancelled& cancelled) {
            auto given_up = [&] {
                return cancelled() || shared.stopping() || !shared.current(generation);
            };
            if (given_up()) {
                forget_asking(shared, generation);
                return;
            }
            Result<hub::Listing> listing = hub::fetch_listing(settings, given_up);
            if (given_up()) {
                forget_asking(shared, generation);
                return;
            }
            take_listing(shared, settings, generation, std::move(listing));
        });
    if (!started) {
        forget_asking(shared, generation);
    }
}

} // namespace

CameraView camera_view(CameraSourceState* shared, const PickerTexts& texts, bool fetch_now) {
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

    // What the cache holds for these settings: a copy of its listing, so that
    // the rows are made outside its lock.
    std::optional<hub::Listing> listing;
    bool fetch = false;
    CameraView view;
    if (shared != nullptr) {
        view.status = shared->with_status([&](CameraStatusCache& cache) {
            if (shared->stopping() || !shared->current(generation)) {
                return cache.text;
            }
            cache.scope_to(generation);
            const std::uint64_t now = shared->host().now_us();
            // One fetch at a time: views built while it runs show what the
            // cache holds, and its answer has them rebuilt.
            fetch = fetch_now ||
                    (!cache.listing_asked &&
                     (!cache.catalog || now - cache.catalog->fetched_us >= listing_fresh_for_us));
            cache.listing_asked = cache.listing_asked || fetch;
            if (cache.catalog) {
                cache.catalog->phones = phones;
                if (cache.catalog->listing) {
                    listing = *cache.catalog->listing;
                }
            }
            cache.update_text(settings);
            return cache.text;
        });
    } else {
        view.status = status_line(settings, nullptr, false, phones, CameraStatus{});
    }

    for (auto& [label, value] :
         picker_rows(settings, listing ? &*listing : nullptr, phones, texts)) {
        // Names in the labels come from Orvanta and from phones.
        view.rows.push_back(
            {camera_protocol::one_line_peer_text(label, picker_label_max_characters),
             std::move(value)});
    }
    // Only once the rows are made: the answer reaches the next build.
    if (fetch) {
        fetch_for_view(*shared, settings, generation);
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
