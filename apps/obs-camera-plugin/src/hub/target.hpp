// A source's hub settings as plain data, and the addresses derived from them:
// Orvanta's address, the camera key header and the watch addresses.
#pragma once

#include "base/result.hpp"

#include <array>
#include <optional>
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
};

} // namespace obs_camera_plugin::hub
