// Orvanta's camera listing as the plug-in reads it, and the phones that the
// direct service can reach besides.
#pragma once

#include "base/result.hpp"
#include "camera_protocol/expected.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obs_camera_plugin::hub {

struct Camera {
    std::string id{};
    std::string name{};
    bool live = false;

    friend bool operator==(const Camera&, const Camera&) = default;
};

// Who holds a camera role on a platform.
struct Holder {
    std::string role{};
    std::optional<std::string> camera_id{};
    std::optional<std::string> name{};
    bool live = false;

    friend bool operator==(const Holder&, const Holder&) = default;
};

struct Listing {
    std::vector<Camera> cameras{};
    std::vector<Holder> roles{};

    // The first holder of `role` that names a camera, if any.
    std::optional<Holder> holder(std::string_view role) const;

    friend bool operator==(const Listing&, const Listing&) = default;
};

// Reads the JSON body of a listing answer. Only a syntax error fails (with the
// JSON reader's own text); missing or mistyped fields read as empty.
Result<Listing> parse_listing(std::string_view body);

// Reads a whole HTTP answer to the listing request: UTF-8 text whose head
// (up to its blank line) starts "HTTP/1.1 200", and the listing as its body.
// Errors: "Orvanta is not answering: the answer is not UTF-8 text", "Orvanta's
// answer was cut short", "Orvanta refused: {first line}", or parse_listing's.
Result<Listing> parse_listing_answer(std::string_view answer);

} // namespace obs_camera_plugin::hub
