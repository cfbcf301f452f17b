// The camera picker's rows.
#include "hub/target.hpp"

#include "hub/lower_case.hpp"

#include <algorithm>
#include <tuple>
#include <unordered_map>

namespace obs_camera_plugin::hub {
namespace {

constexpr std::string_view SEPARATOR = " \xC2\xB7 "; // a middle dot between spaces
constexpr std::string_view NOT_STREAMING = " (not streaming)";
constexpr std::string_view DIRECT = " (direct)";

// A camera row before its label is built. The sort key is the name in lower case, used both for
// the order and for finding equal names. The suffix is only a view, so it must point at text that
// outlives the entry, such as the constants above.
struct Entry {
    std::string sort_key;
    std::string id;
    std::string name;
    std::string_view suffix;
};

bool is_continuation_byte(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// The id's first 8 bytes in upper case, to tell apart cameras of the same
// name; the whole id when it is short or when cutting would split a character.
std::string short_id(std::string_view id) {
    // "abcdefgh-12" is shown as "ABCDEFGH". If byte 8 continues a character, cutting there would
    // leave broken UTF-8.
    std::string shown(id.size() > 8 && !is_continuation_byte(id[8]) ? id.substr(0, 8) : id);
    for (char& c : shown) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return shown;
}

const RoleName* role_named(std::string_view key) {
    for (const RoleName& role : ROLES) {
        if (role.key == key) {
            return &role;
        }
    }
    return nullptr;
}

// Without a listing no camera counts as listed, so every direct phone gets a row.
bool listed(const Listing* listing, const std::string& id) {
    return listing != nullptr && std::any_of(listing->cameras.begin(), listing->cameras.end(),
                                             [&](const Camera& camera) { return camera.id == id; });
}

std::string role_label(const Listing* listing, const RoleName& role) {
    std::string label(role.label);
    std::optional<Holder> holder = listing != nullptr ? listing->holder(role.key) : std::nullopt;
    // A holder without a name adds nothing, not even the streaming note.
    if (holder && holder->name) {
        label += SEPARATOR;
        label += *holder->name;
        label += holder->live ? std::string_view() : NOT_STREAMING;
    }
    return label;
}

std::vector<Entry> camera_entries(const Listing* listing, std::span<const direct::Phone> phones) {
    std::vector<Entry> entries;
    if (listing != nullptr) {
        for (const Camera& camera : listing->cameras) {
            entries.push_back({lower_case(camera.name), camera.id, camera.name,
                               camera.live ? std::string_view() : NOT_STREAMING});
        }
        // The id settles ties, so cameras of the same name keep their order from one call to the
        // next.
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            return std::tie(a.sort_key, a.id) < std::tie(b.sort_key, b.id);
        });
    }
    // Phones come after the listing, in the direct service's order, unless
    // Orvanta lists the same camera.
    for (const direct::Phone& phone : phones) {
        if (!listed(listing, phone.id)) {
            entries.push_back({lower_case(phone.name), phone.id, phone.name, DIRECT});
        }
    }
    return entries;
}

} // namespace

// Role rows come first, then cameras; the current choice or an empty row may be put in front. A
// row's value starts with "role:" or "camera:", which keeps the two kinds apart.
std::vector<Row> Target::items(const Listing* listing,
                               std::span<const direct::Phone> phones) const {
    std::vector<Row> rows;
    if (!meet.empty() && !day.empty() && !platform.empty()) {
        for (const RoleName& role : ROLES) {
            rows.push_back({role_label(listing, role), "role:" + std::string(role.key)});
        }
    }

    std::vector<Entry> entries = camera_entries(listing, phones);
    // The keys are views into the entries' strings, so `entries` must not change while this map is
    // in use.
    std::unordered_map<std::string_view, std::size_t> same_key;
    for (const Entry& entry : entries) {
        ++same_key[entry.sort_key];
    }
    for (const Entry& entry : entries) {
        std::string label = entry.name;
        // Names that differ only in case count as the same: "Desk" and "desk" both get their short
        // id.
        if (same_key[entry.sort_key] > 1) {
            label += SEPARATOR;
            label += short_id(entry.id);
        }
        label += entry.suffix;
        rows.push_back({std::move(label), "camera:" + entry.id});
    }

    std::optional<std::string> choice;
    // A role wins over a camera when both are set.
    if (!role.empty()) {
        choice = "role:" + role;
    } else if (!camera.empty()) {
        choice = "camera:" + camera;
    }
    if (choice) {
        // Compared by value, since the label changes with the holder and the streaming state.
        bool shown = std::any_of(rows.begin(), rows.end(),
                                 [&](const Row& row) { return row.value == *choice; });
        if (!shown) {
            // A role key that is not in ROLES has no label and falls back to the general name, as
            // a camera does.
            const RoleName* named = role.empty() ? nullptr : role_named(role);
            std::string name = named != nullptr ? std::string(named->label) : "Chosen camera";
            // Keeps the current choice in the list while it has no row of its own.
            rows.insert(rows.begin(), Row{name + " (not on Orvanta now)", *choice});
        }
    } else if (!rows.empty()) {
        // With nothing chosen, an empty row leads, so that the first role or camera does not look
        // chosen. An empty list stays empty.
        rows.insert(rows.begin(), Row{});
    }
    return rows;
}

} // namespace obs_camera_plugin::hub
