/*
 * Checks the JSON listing of cameras and roles, and the parsing of the HTTP requests that ask for
 * it. The options name cameras and the roles they fill, the query narrows the roles but not the
 * cameras, and cameras that are sending to the hub are merged in. Results are compared as parsed
 * JSON, so key order and spacing do not matter.
 */
#include "http.hpp"
#include "listing.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace hub_sim {
namespace {

// Covers the ways a role can stand: filled by a live camera, by one that is not live, by none, and
// by "ghost", an id that no configured camera has.
Options meet_options() {
    Options options;
    options.cameras = {*parse_camera("id=cam1,name=Platform A main"),
                       *parse_camera("id=cam2,name=Spare,live=0")};
    options.roles = {*parse_role("meet=m1,day=d1,platform=p1,role=main,camera=cam1"),
                     *parse_role("meet=m1,day=d1,platform=p1,role=replay,camera=cam2"),
                     *parse_role("meet=m1,day=d1,platform=p2,role=main"),
                     *parse_role("meet=m2,day=d1,platform=p1,role=roaming,camera=ghost")};
    return options;
}

TEST(HubSimListing, CamerasAlwaysAndRolesOfTheAskedPlatform) {
    const auto cameras = nlohmann::json::parse(R"([
        {"id": "cam1", "name": "Platform A main", "live": true},
        {"id": "cam2", "name": "Spare", "live": false}])");
    const auto main = nlohmann::json::parse(
        R"({"role": "main", "cameraId": "cam1", "name": "Platform A main", "live": true})");
    const auto replay = nlohmann::json::parse(
        R"({"role": "replay", "cameraId": "cam2", "name": "Spare", "live": false})");
    // A role without a camera leaves out cameraId and name altogether instead of giving them as
    // null, and is not live.
    const auto open = nlohmann::json::parse(R"({"role": "main", "live": false})");
    // The id is kept although no camera has it, but there is no name to give.
    const auto ghost =
        nlohmann::json::parse(R"({"role": "roaming", "cameraId": "ghost", "live": false})");
    struct Case {
        std::string query;
        nlohmann::json roles;
    };
    // Each expected list is an explicit array: a braced list holding one json
    // is a copy of it for clang but an array for GCC.
    const Case cases[] = {
        {"", nlohmann::json::array({main, replay, open, ghost})},
        {"meetId=m1&dayId=d1&platformId=p1", nlohmann::json::array({main, replay})},
        {"meetId=m1", nlohmann::json::array({main, replay, open})},
        {"meetId=m1&dayId=d1&platformId=p2", nlohmann::json::array({open})},
        {"meetId=m3&dayId=d1&platformId=p1", nlohmann::json::array()},
    };
    for (const Case& c : cases) {
        // A query key that is absent does not filter: "meetId=m1" alone gives the roles of both
        // platforms, and an empty query gives those of both meets. An unknown meet gives an empty
        // array, not an error.
        auto body = nlohmann::json::parse(listing_json(meet_options(), parse_query(c.query)));
        EXPECT_EQ(body["cameras"], cameras) << c.query;
        EXPECT_EQ(body["roles"], c.roles) << c.query;
    }
}

TEST(HubSimListing, IngestedCamerasAreListedLiveAndFillTheirRoles) {
    // One id matches the role that was waiting for "ghost"; the other belongs to no role and is
    // only listed as a camera.
    const IngestedCamera ingested[] = {{"ghost", "Roaming phone"}, {"obs1", "OBS main"}};
    auto body = nlohmann::json::parse(listing_json(meet_options(), parse_query(""), ingested));
    EXPECT_EQ(body["cameras"], nlohmann::json::parse(R"([
        {"id": "cam1", "name": "Platform A main", "live": true},
        {"id": "cam2", "name": "Spare", "live": false},
        {"id": "ghost", "name": "Roaming phone", "live": true},
        {"id": "obs1", "name": "OBS main", "live": true}])"));
    // Roles keep the order of the options, so index 3 is the roaming one. It now has the sending
    // camera's name and is live.
    EXPECT_EQ(body["roles"][3], nlohmann::json::parse(R"(
        {"role": "roaming", "cameraId": "ghost", "name": "Roaming phone", "live": true})"));
}

TEST(HubSimHttp, RequestLineAndQuery) {
    // The two literals join to one request line, with the space after "flag" separating the target
    // from the version.
    auto request = parse_http_request("GET /local/camera/v1/watch?camera=a%20b&sound=1&flag "
                                      "HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(request) << request.error();
    EXPECT_EQ(request->method, "GET");
    EXPECT_EQ(request->path, "/local/camera/v1/watch");
    // %20 is decoded to a space, and a key without "=" gets an empty value.
    EXPECT_EQ(request->query, (Query{{"camera", "a b"}, {"sound", "1"}, {"flag", ""}}));
    EXPECT_EQ(query_value(request->query, "sound"), "1");
    // An absent key gives nullopt, which callers can tell from the empty value of "flag".
    EXPECT_EQ(query_value(request->query, "role"), std::nullopt);

    // A request line needs a method, a target and a version; this one lacks the version.
    EXPECT_FALSE(parse_http_request("GET /\r\n\r\n"));
    EXPECT_FALSE(parse_http_request("hello\r\n\r\n"));
}

} // namespace
} // namespace hub_sim
