// A source's hub settings and everything derived from them: Orvanta's
// address, the camera key header, the watch addresses, the camera listing,
// the camera picker's rows and the status line.
#pragma once

#include "camera/picker_texts.hpp"
#include "camera/status.hpp"
#include "camera_protocol/socket.hpp"
#include "hub/listing.hpp"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace obs_camera_plugin::hub {

inline constexpr std::string_view DEFAULT_AUTHORITY = "127.0.0.1:1432";
inline constexpr std::string_view DEFAULT_PORT = "1432";
inline constexpr std::string_view LISTING_PATH = "/local/camera/v1/cameras";
inline constexpr std::string_view WATCH_PATH = "/local/camera/v1/watch";
inline constexpr std::string_view REPLAY_WATCH_PATH = "/local/camera/v1/replay-watch";
inline constexpr std::string_view KEY_HEADER_NAME = "x-brannovale-camera-key";

// The camera roles of a platform, in the picker's order; their labels are
// in PickerTexts.
inline constexpr std::array<std::string_view, 3> ROLES{"main", "replay", "roaming"};

struct Header {
    std::string name{};
    std::string value{};

    friend bool operator==(const Header&, const Header&) = default;
};

// One entry of the camera picker: the label shown and the value stored as "pick".
struct Row {
    std::string label{};
    std::string value{};

    friend bool operator==(const Row&, const Row&) = default;
};

// A picked row split back into settings; at most one of the two is non-empty.
struct Choice {
    std::string role{};
    std::string camera{};

    friend bool operator==(const Choice&, const Choice&) = default;
};

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// "?k=v&k=v" with each value percent-encoded byte by byte (keys are ours and
// go unchanged); empty for no pairs.
std::string encode_query(const QueryPairs& pairs);

struct Target {
    // The empty braces let callers name only some fields in designated
    // initializers without missing-initializer warnings.
    std::string hub{};
    std::string key{};
    std::string meet{};
    std::string day{};
    std::string platform{};
    std::string role{};
    std::string camera{};

    friend bool operator==(const Target&, const Target&) = default;

    // Orvanta's host:port; an empty hub means this computer.
    Result<std::string> authority() const;
    // The camera key header, or none when no key is set.
    Result<std::optional<Header>> key_header() const;
    // The live watch address of the chosen role or camera.
    Result<std::string> watch_url(bool sound) const;
    // The replay watch address of the meet's platform.
    Result<std::string> replay_url() const;
    // Asks Orvanta for its camera listing. Blocks the calling thread for a
    // bounded time, see cameras.cpp, and gives up soon after `cancelled`
    // says so.
    Result<Listing> cameras(const camera_protocol::Cancelled& cancelled = {}) const;

    // The camera picker's rows, worded with `texts`; `listing` is null when
    // there is none.
    std::vector<Row> items(const Listing* listing, std::span<const direct::Phone> phones,
                           const PickerTexts& texts = {}) const;
    // The role or camera named by a picked row's value.
    static Choice chosen(std::string_view pick);
    // The camera source's status line.
    std::string status(const Listing* listing, bool listing_failed,
                       std::span<const direct::Phone> phones, const CameraState& state) const;
};

} // namespace obs_camera_plugin::hub
