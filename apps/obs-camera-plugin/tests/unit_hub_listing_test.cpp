// Reading Orvanta's camera listing.
#include "hub/listing.hpp"

#include <gtest/gtest.h>

namespace obs_camera_plugin::hub {
namespace {

TEST(HubParseListing, ReadsCamerasAndRoles) {
    auto listing = parse_listing(R"({
        "cameras": [
            {"id": "c1", "name": "Left", "live": true, "extra": 1},
            {"id": 7, "name": null, "live": "yes"},
            "not an object"
        ],
        "roles": [
            {"role": "main", "cameraId": "c1", "name": "Left", "live": true},
            {"role": "replay", "cameraId": 3, "name": false},
            {"role": "roaming", "cameraId": "", "live": 1},
            []
        ],
        "other": {}
    })");
    ASSERT_TRUE(listing) << listing.error();
    // A field of the wrong type falls back to its default, so 7, null and "yes" give an empty
    // camera. An entry that is no object still keeps its place as an empty one.
    EXPECT_EQ(listing->cameras, (std::vector<Camera>{{"c1", "Left", true}, {}, {}}));
    // A cameraId that is missing or no string becomes nullopt, while an empty string is kept as
    // "". For `live`, only a JSON true counts; 1 reads as false.
    EXPECT_EQ(listing->roles, (std::vector<Holder>{
                                  {"main", "c1", "Left", true},
                                  {"replay", std::nullopt, std::nullopt, false},
                                  {"roaming", "", std::nullopt, false},
                                  {},
                              }));
}

TEST(HubParseListing, AnyWellFormedValueIsAListing) {
    // Only a syntax error fails the parse. A top level that is no object, or lists of the wrong
    // type, give an empty listing.
    for (std::string body :
         {"{}", "[1,2]", "null", "\"x\"", R"({"cameras": {}, "roles": 3})", " {} \n"}) {
        auto listing = parse_listing(body);
        ASSERT_TRUE(listing) << body << ": " << listing.error();
        EXPECT_EQ(*listing, Listing{}) << body;
    }
}

// The error is the JSON reader's own text, whose wording differs between its
// releases: what matters is that it says a parse error and where.
TEST(HubParseListing, GivesTheReadersTextForASyntaxError) {
    struct Case {
        std::string body;
        std::string where;
    };
    for (const Case& c : std::vector<Case>{
             {"x", "line 1, column 1"},
             {"", "line 1, column 1"},
             {"{} {}", "line 1, column 4"},
             {"{\n\"cameras\": [,]}", "line 2, column 13"},
         }) {
        SCOPED_TRACE(c.body);
        auto listing = parse_listing(c.body);
        ASSERT_FALSE(listing);
        EXPECT_NE(listing.error().find("parse error"), std::string::npos) << listing.error();
        EXPECT_NE(listing.error().find(c.where), std::string::npos) << listing.error();
    }
}

TEST(HubListingHolder, IsTheFirstHolderOfTheRoleThatNamesACamera) {
    Listing listing{{},
                    {
                        {"main", std::nullopt, "Nobody", true},
                        {"replay", "r", "R", false},
                        {"main", "m1", "First", false},
                        {"main", "m2", "Second", true},
                    }};
    // The first "main" names no camera and is skipped. Of the other two the earlier one wins,
    // although only the later one is live.
    EXPECT_EQ(listing.holder("main"), (Holder{"main", "m1", "First", false}));
    EXPECT_EQ(listing.holder("replay"), (Holder{"replay", "r", "R", false}));
    EXPECT_EQ(listing.holder("roaming"), std::nullopt);
    // Role names are compared with case.
    EXPECT_EQ(listing.holder("Main"), std::nullopt);
}

} // namespace
} // namespace obs_camera_plugin::hub
