// The camera source's status line and the direct feed's part in it.
#include "camera/status.hpp"

#include <gtest/gtest.h>

namespace obs_camera_plugin::hub {
namespace {

// Checks the text status_line picks for a source, and how CameraStatus::direct folds the direct
// feed's news into the state that text is made from. The first test sets several conditions at
// once, so that a wrong order of precedence shows up as another text. The second starts from a
// state with its fields filled and looks at what each kind of news replaces, clears or leaves.
// Both build their messages and names with this helper, as shared immutable strings.
SharedText shared(std::string text) {
    return std::make_shared<const std::string>(std::move(text));
}

TEST(HubStatus, FirstMatchingConditionWins) {
    const Listing listing{{{"c1", "Left", true}, {"c2", "", false}},
                          {
                              {"main", "c1", "Left", true},
                              {"replay", "c2", std::nullopt, true},
                              {"roaming", std::nullopt, "Nobody", true},
                          }};
    // c1 has one name here and another in the listing, so the cases can tell which source wins:
    // Left with a listing, the phone's own name without one.
    const std::vector<direct::Phone> phones{{"p1", "Pocket"}, {"c1", "Phone named differently"}};
    const CameraStatus idle;
    const CameraStatus live{.live = true};
    CameraStatus live_with_message;
    live_with_message.live = true;
    live_with_message.message = shared("ignored");
    CameraStatus message;
    message.message = shared("the phone is busy");
    message.allow = shared("ignored");
    CameraStatus allow;
    allow.allow = shared("Pocket");
    allow.unanswered = true;
    CameraStatus unanswered;
    unanswered.unanswered = true;

    struct Case {
        Target target;
        const Listing* listing;
        bool failed;
        const CameraStatus& state;
        std::string status;
    };
    // The order that comes out is: nothing chosen, live, message, allow, hub not answering, then
    // the wait. A failing hub counts only for a target with hub, key or meet set, so the bare role
    // main with a failed fetch still waits for the camera. Roaming has an entry without a camera
    // id and judge has none, and both read as a role nobody holds.
    for (const Case& c : std::vector<Case>{
             {{}, &listing, false, live, "No camera chosen"},
             {{.camera = "c1"}, &listing, false, live_with_message, "Live"},
             {{.camera = "c1"}, &listing, true, message, "the phone is busy"},
             {{.meet = "m", .camera = "c1"}, &listing, false, allow, "Waiting for Allow on Pocket"},
             {{.hub = "http://h:1", .camera = "c1"},
              nullptr,
              true,
              idle,
              "Orvanta isn't answering"},
             {{.key = "k", .role = "main"}, &listing, false, unanswered, "Orvanta isn't answering"},
             {{.meet = "m", .role = "main"}, &listing, true, idle, "Orvanta isn't answering"},
             {{.role = "main"}, nullptr, true, unanswered, "Waiting for the camera"},
             {{.role = "roaming"}, &listing, false, idle, "No camera has this role"},
             {{.role = "judge"}, &listing, false, idle, "No camera has this role"},
             {{.role = "main"}, &listing, false, idle, "Waiting for Left"},
             {{.role = "replay"}, &listing, false, idle, "Waiting for the camera"},
             {{.role = "main"}, nullptr, false, idle, "Waiting for the camera"},
             {{.camera = "c1"}, &listing, false, idle, "Waiting for Left"},
             {{.camera = "c1"}, nullptr, false, idle, "Waiting for Phone named differently"},
             {{.camera = "p1"}, &listing, false, idle, "Waiting for Pocket"},
             {{.camera = "zz"}, &listing, true, idle, "Waiting for the camera"},
         }) {
        EXPECT_EQ(status_line(c.target, c.listing, c.failed, phones, c.state), c.status)
            << c.status;
    }
}

TEST(CameraStatus, FollowsTheDirectFeed) {
    SharedText reason = shared("the phone closed the stream");
    SharedText name = shared("Pocket");
    SharedText old_message = shared("old message");
    SharedText old_allow = shared("Old");
    struct Case {
        direct::DirectStatus status;
        SharedText message;
        SharedText allow;
    };
    // News without a reason keeps the old message, so a bare Ended leaves it in place, while
    // Streaming clears it. The allow name survives none of these cases: Admitted puts its own name
    // there and the rest empty it.
    for (const Case& c : std::vector<Case>{
             {direct::DirectStatus::Waiting{}, old_message, nullptr},
             {direct::DirectStatus::Admitted{name}, old_message, name},
             {direct::DirectStatus::Streaming{}, nullptr, nullptr},
             {direct::DirectStatus::Ended{reason}, reason, nullptr},
             {direct::DirectStatus::Ended{}, old_message, nullptr},
         }) {
        // Filled with values that differ from the defaults, so a field that direct wrongly resets
        // is noticed.
        CameraStatus state;
        state.last_shown_us = 5;
        state.message = old_message;
        state.allow = old_allow;
        state.live = true;
        state.unanswered = true;
        state.direct(c.status);
        EXPECT_EQ(state.message, c.message) << c.status.index();
        EXPECT_EQ(state.allow, c.allow) << c.status.index();
        EXPECT_EQ(state.last_shown_us, 5u);
        EXPECT_TRUE(state.live);
        EXPECT_TRUE(state.unanswered);
    }
}

} // namespace
} // namespace obs_camera_plugin::hub
