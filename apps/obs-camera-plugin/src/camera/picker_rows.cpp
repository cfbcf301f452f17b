// The camera picker's rows.
#include "camera/picker_rows.hpp"

#include "base/lower_case.hpp"

#include <algorithm>
#include <tuple>
#include <unordered_map>

namespace obs_camera_plugin {

using hub::Camera;
using hub::Holder;
using hub::Listing;
using hub::ROLES;
using hub::Target;

namespace {

constexpr std::string_view SEPARATOR = " \xC2\xB7 "; // a middle dot between spaces

// How a row's label is finished: as it is, or in one of PickerTexts' formats.
enum class Suffix { none, not_streaming, direct };

// A camera or phone before its label is made. sort_key is the name in lower case; it orders the
// listed cameras and also shows which names clash.
struct Entry {
    std::string sort_key;
    std::string id;
    std::string name;
    Suffix suffix;
};

// Applied last, so that the format wraps the whole label, with any holder name or short id already
// in it.
std::string finished(std::string label, Suffix suffix, const PickerTexts& texts) {
    switch (suffix) {
    case Suffix::not_streaming:
        return fill(texts.not_streaming, label);
    case Suffix::direct:
        return fill(texts.direct, label);
    case Suffix::none:
        break;
    }
    return label;
}

bool is_continuation_byte(char byte) {
    // Bytes inside a character have the form 10xxxxxx: 0xB7 masked with 0xC0 gives 0x80, while 'A'
    // (0x41) gives 0x40.
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// The id's first 8 bytes in upper case, to tell apart cameras of the same
// name; the whole id when it is short or when cutting would split a character.
std::string short_id(std::string_view id) {
    // id[8] is the first byte that would be cut off, and the size test before it keeps the read in
    // range. "abcdef1234" becomes "ABCDEF12".
    std::string shown(id.size() > 8 && !is_continuation_byte(id[8]) ? id.substr(0, 8) : id);
    for (char& c : shown) {
        // Only ASCII letters change, so the bytes of longer characters stay intact.
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return shown;
}

bool listed(const Listing* listing, const std::string& id) {
    // Without a listing nothing counts as listed, so every phone gets a row.
    return listing != nullptr && std::any_of(listing->cameras.begin(), listing->cameras.end(),
                                             [&](const Camera& camera) { return camera.id == id; });
}

std::string role_label(const Listing* listing, std::string_view role, const PickerTexts& texts) {
    // The role must be one that the texts know, as the pointer is used unchecked; picker_rows
    // passes only keys from ROLES.
    std::string label = *texts.role(role);
    std::optional<Holder> holder = listing != nullptr ? listing->holder(role) : std::nullopt;
    // A role with no holder, or a holder without a name, shows the role's text alone, even when
    // the holder is not live.
    if (holder && holder->name) {
        label += SEPARATOR;
        label += *holder->name;
        return finished(std::move(label), holder->live ? Suffix::none : Suffix::not_streaming,
                        texts);
    }
    return label;
}

std::vector<Entry> camera_entries(const Listing* listing, std::span<const direct::Phone> phones) {
    std::vector<Entry> entries;
    if (listing != nullptr) {
        for (const Camera& camera : listing->cameras) {
            entries.push_back({lower_case(camera.name), camera.id, camera.name,
                               camera.live ? Suffix::none : Suffix::not_streaming});
        }
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            // The id breaks ties, so cameras of the same name keep their order however the hub
            // lists them.
            return std::tie(a.sort_key, a.id) < std::tie(b.sort_key, b.id);
        });
    }
    // Phones come after the listing, in the direct service's order, unless
    // Orvanta lists the same camera.
    for (const direct::Phone& phone : phones) {
        if (!listed(listing, phone.id)) {
            entries.push_back({lower_case(phone.name), phone.id, phone.name, Suffix::direct});
        }
    }
    return entries;
}

} // namespace

// Rows come as roles, listed cameras, then phones. The current choice is looked up last, because
// it can only be known to be absent once all of them are there.
std::vector<PickerRow> picker_rows(const Target& target, const Listing* listing,
                                   std::span<const direct::Phone> phones,
                                   const PickerTexts& texts) {
    std::vector<PickerRow> rows;
    // Roles are offered only when meet, day and platform are all set.
    if (!target.meet.empty() && !target.day.empty() && !target.platform.empty()) {
        for (std::string_view key : ROLES) {
            rows.push_back({role_label(listing, key, texts), "role:" + std::string(key)});
        }
    }

    std::vector<Entry> entries = camera_entries(listing, phones);
    // The keys are views into the strings of `entries`, which must not change while this map is in
    // use.
    std::unordered_map<std::string_view, std::size_t> same_key;
    for (const Entry& entry : entries) {
        ++same_key[entry.sort_key];
    }
    for (const Entry& entry : entries) {
        std::string label = entry.name;
        // Names that differ only in case clash too: "Cam" and "CAM" share the key "cam", so both
        // rows get their short id.
        if (same_key[entry.sort_key] > 1) {
            label += SEPARATOR;
            label += short_id(entry.id);
        }
        rows.push_back({finished(std::move(label), entry.suffix, texts), "camera:" + entry.id});
    }

    std::optional<std::string> choice;
    // A role wins over a camera when both are set.
    if (!target.role.empty()) {
        choice = "role:" + target.role;
    } else if (!target.camera.empty()) {
        choice = "camera:" + target.camera;
    }
    if (choice) {
        bool shown = std::any_of(rows.begin(), rows.end(),
                                 [&](const PickerRow& row) { return row.value == *choice; });
        // A choice that has no row gets one at the top, so the list still contains the current
        // value. A role unknown to the texts is labelled like a camera.
        if (!shown) {
            const std::string* named = target.role.empty() ? nullptr : texts.role(target.role);
            rows.insert(
                rows.begin(),
                PickerRow{fill(texts.not_on_hub, named != nullptr ? *named : texts.chosen_camera),
                          *choice});
        }
    } else if (!rows.empty()) {
        // With nothing chosen, a default row leads the list; an empty list stays empty.
        rows.insert(rows.begin(), PickerRow{});
    }
    return rows;
}

hub::Choice picked(std::string_view pick) {
    // Only the first colon separates, so an id may contain more: "camera:a:b" gives the id "a:b".
    std::size_t colon = pick.find(':');
    if (colon == std::string_view::npos) {
        return {};
    }
    std::string_view kind = pick.substr(0, colon);
    std::string rest(pick.substr(colon + 1));
    if (kind == "role") {
        // At most one half of the choice is filled, and the other stays empty.
        return {std::move(rest), {}};
    }
    if (kind == "camera") {
        return {{}, std::move(rest)};
    }
    // An unknown kind gives the same empty choice as a value without a colon.
    return {};
}

} // namespace obs_camera_plugin
