// The hub's answer to the listing request: the HTTP answer split into head
// and body, and the JSON listing in the body. A listing read is written again
// as JSON and reads the same.
#include "fuzz_support.hpp"

#include "hub/listing.hpp"

#include <nlohmann/json.hpp>

namespace hub = obs_camera_plugin::hub;

namespace {

// Parses the input twice, once as a bare JSON listing and once as a whole HTTP answer, so the JSON
// parser is reached even without a valid head. A listing that parses is turned back into JSON here
// and must parse to an equal value, and one read from an answer must equal the listing parsed
// directly from that answer's body.
std::string written(const hub::Listing& listing) {
    nlohmann::json cameras = nlohmann::json::array();
    for (const hub::Camera& camera : listing.cameras) {
        cameras.push_back({{"id", camera.id}, {"name", camera.name}, {"live", camera.live}});
    }
    nlohmann::json roles = nlohmann::json::array();
    for (const hub::Holder& holder : listing.roles) {
        nlohmann::json role = {{"role", holder.role}, {"live", holder.live}};
        // An absent optional leaves its key out, so that it reads back as absent and the
        // comparison holds.
        if (holder.camera_id) {
            role["cameraId"] = *holder.camera_id;
        }
        if (holder.name) {
            role["name"] = *holder.name;
        }
        roles.push_back(std::move(role));
    }
    return nlohmann::json{{"cameras", cameras}, {"roles", roles}}.dump();
}

void body(std::string_view text) {
    auto listing = hub::parse_listing(text);
    if (!listing) {
        fuzz::check(!listing.error().empty(), "a syntax error has a text");
        return;
    }
    auto again = hub::parse_listing(written(*listing));
    fuzz::check(again.has_value() && *again == *listing, "a listing round-trips");
    // The empty role is looked up too; whatever role is asked for, a holder handed out must match
    // it and carry a camera id, though a listed role may lack one.
    for (const char* role : {"main", "replay", ""}) {
        if (auto holder = listing->holder(role)) {
            fuzz::check(holder->role == role && holder->camera_id, "a holder names a camera");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text({data, size});
    body(text);
    auto answered = hub::parse_listing_answer(text);
    const std::size_t split = text.find("\r\n\r\n");
    if (answered) {
        fuzz::check(split != std::string_view::npos && text.starts_with("HTTP/1.1 200"),
                    "only an answer with status 200 and a blank line is read");
        // The first blank line ends the head; adding 4 skips its "\r\n\r\n". The check above has
        // made sure that split is a real position.
        auto direct = hub::parse_listing(text.substr(split + 4));
        fuzz::check(direct.has_value() && *direct == *answered, "the answer's body is the listing");
    }
    return 0;
}
