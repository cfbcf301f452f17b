// The camera picker and status line inside real libobs, against a fake hub.
#include "fake_listing_server.hpp"
#include "obs_fixture.hpp"

#include <chrono>
#include <obs.hpp>
#include <thread>

namespace obs_camera_plugin::testing {
namespace {

using namespace std::chrono_literals;
using Rows = std::vector<std::pair<std::string, std::string>>;

// Chosen for the picker's edge cases: two camera names that differ only in case, live and idle
// entries of both kinds, and no entry for the roaming role.
const char* listing_json = R"({
  "cameras": [
    {"id": "cam-main-0001", "name": "Platform A", "live": true},
    {"id": "abcdefghij", "name": "Cam", "live": false},
    {"id": "x1", "name": "cam", "live": true}
  ],
  "roles": [
    {"role": "main", "cameraId": "cam-main-0001", "name": "Platform A", "live": true},
    {"role": "replay", "cameraId": "abcdefghij", "name": "Cam", "live": false}
  ]
})";

// libobs applies a video source's update on its next video tick.
void settle() {
    // An ASSERT here leaves only this helper; the failure is recorded, but the calling test
    // carries on.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(obs_harness::Obs::next_picture(2s).has_value());
    }
}

using Changes = std::vector<std::pair<const char*, std::string>>;

// Keys that are not named keep their values, because libobs merges the update. To drop a choice a
// test has to pass "" for it, as with the role when a camera is chosen instead.
void change(obs_source_t* source, const Changes& to) {
    OBSDataAutoRelease settings = obs_data_create();
    for (const auto& [key, value] : to) {
        obs_data_set_string(settings, key, value.c_str());
    }
    obs_source_update(source, settings);
    settle();
}

// What a user would see on opening the dialog: the picker's rows as label and value pairs, and the
// status line.
struct View {
    Rows rows;
    std::string status;
};

// Stands for one opening of the dialog. Building the properties also sets the status, so the
// settings are read only afterwards; reading them first would give the text of the previous
// opening.
View open_view(obs_source_t* source) {
    obs_properties_t* props = obs_source_properties(source);
    View view;
    for (const auto& property : obs_harness::describe(props)) {
        if (property.name == "pick") {
            view.rows = property.list_items;
        }
    }
    obs_properties_destroy(props);
    OBSDataAutoRelease settings = obs_source_get_settings(source);
    view.status = obs_data_get_string(settings, "status");
    return view;
}

// Presses the view's Refresh button.
void press_refresh(obs_source_t* source) {
    obs_properties_t* props = obs_source_properties(source);
    obs_property_button_clicked(obs_properties_get(props, "refresh"), source);
    obs_properties_destroy(props);
}

// Binds a free port to learn its number. The listener is closed when the function returns, so a
// later connection to that address is refused.
std::string closed_port_hub() {
    auto listener = camera_protocol::Listener::tcp_loopback().value();
    return "http://127.0.0.1:" + std::to_string(listener.port());
}

TEST(CameraPicker, ListsTheHubsRolesAndCameras) {
    FakeListingServer hub(FakeListingServer::listing(listing_json));
    OBSSourceAutoRelease source =
        obs_source_create("brannovale_camera", "picker", nullptr, nullptr);
    change(source, {{"hub", hub.hub()}, {"meet", "m1"}, {"day", "d1"}, {"platform", "p1"}});

    // The listing is fetched behind the first view and shown by a later one.
    const Rows expected{
        {"", ""},
        {"Main Camera · Platform A", "role:main"},
        {"Replay Camera · Cam (not streaming)", "role:replay"},
        {"Roaming Camera", "role:roaming"},
        {"Cam · ABCDEFGH (not streaming)", "camera:abcdefghij"},
        {"cam · X1", "camera:x1"},
        {"Platform A", "camera:cam-main-0001"},
    };
    View view;
    EXPECT_TRUE(wait_until(5s, [&] {
        view = open_view(source);
        return view.rows == expected;
    }));
    EXPECT_EQ(view.rows, expected);
    EXPECT_EQ(view.status, "No camera chosen");
    auto requests = hub.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().substr(0, requests.back().find("\r\n")),
              "GET /local/camera/v1/cameras?meetId=m1&dayId=d1&platformId=p1 HTTP/1.1");
}

TEST(CameraPicker, StatusLineFollowsTheWorker) {
    // This hub lists cameras but refuses every watch.
    FakeListingServer hub(FakeListingServer::listing(listing_json));
    OBSSourceAutoRelease source =
        obs_source_create("brannovale_camera", "status", nullptr, nullptr);
    change(source, {{"hub", hub.hub()}, {"meet", "m1"}, {"day", "d1"}, {"platform", "p1"}});
    EXPECT_EQ(open_view(source).status, "No camera chosen");

    // Only the role is added; the hub, meet, day and platform of the earlier change still apply.
    change(source, {{"role", "main"}});
    EXPECT_TRUE(wait_until(5s, [&] { return status_of(source) == "Orvanta isn't answering"; }));
    // The server answers a watch with an ordinary 200 reply, which the worker treats as a refusal
    // and quotes in its log.
    EXPECT_TRUE(obs_harness::wait_for_log(
        "[brannovale-camera] main: the hub refused the camera: HTTP/1.1 200 OK", 5s));

    // A chosen camera the hub no longer lists stays visible as the first row.
    change(source, {{"role", ""}, {"camera", "gone"}});
    // The first row is no longer the empty one seen when nothing is chosen; it keeps the stored id
    // as its value, so opening the dialog does not lose the choice.
    EXPECT_EQ(
        open_view(source).rows.front(),
        (std::pair<std::string, std::string>{"Chosen camera (not on Orvanta now)", "camera:gone"}));
}

TEST(CameraPicker, AnAbsentHubIsReportedAndLoggedOncePerError) {
    OBSSourceAutoRelease source = obs_source_create("brannovale_camera", "away", nullptr, nullptr);
    std::string away = closed_port_hub();
    change(source,
           {{"hub", away}, {"meet", "m1"}, {"day", "d1"}, {"platform", "p1"}, {"role", "main"}});

    const std::string refused =
        "[brannovale-camera] main: Orvanta is not answering: Connection refused";
    // The listing is fetched behind each view; Refresh asks for it at once.
    for (int i = 0; i < 3; ++i) {
        View view = open_view(source);
        EXPECT_EQ(view.status, "Orvanta isn't answering");
        // Without a listing the roles are still offered, by their labels alone.
        EXPECT_EQ(view.rows, (Rows{{"Main Camera", "role:main"},
                                   {"Replay Camera", "role:replay"},
                                   {"Roaming Camera", "role:roaming"}}));
        EXPECT_TRUE(wait_until(5s, [&] { return obs_harness::count_log(refused) >= 1; }));
        press_refresh(source);
    }
    // Past the last refresh's answer.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(obs_harness::count_log(refused), 1u);

    // Another error is logged; coming back to the first logs it again.
    const std::string bad_port =
        "[brannovale-camera] main: Orvanta is not answering: invalid port value";
    change(source, {{"hub", "http://127.0.0.1:port"}});
    open_view(source);
    EXPECT_TRUE(wait_until(5s, [&] { return obs_harness::count_log(bad_port) >= 1; }));
    press_refresh(source);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(obs_harness::count_log(bad_port), 1u);
    change(source, {{"hub", away}});
    open_view(source);
    EXPECT_TRUE(wait_until(5s, [&] { return obs_harness::count_log(refused) >= 2; }));
    EXPECT_EQ(obs_harness::count_log(refused), 2u);
}

TEST(CameraPicker, TypePropertiesListTheDefaultHubWithoutAStatus) {
    // Nothing listens on this computer's default hub port in the test machine,
    // so the list is empty and no status is set anywhere.
    obs_properties_t* props = obs_get_source_properties("brannovale_camera");
    auto described = obs_harness::describe(props);
    obs_properties_destroy(props);
    ASSERT_FALSE(described.empty());
    // The picker is the camera type's first property, so front() is its list.
    EXPECT_TRUE(described.front().list_items.empty());
}

} // namespace
} // namespace obs_camera_plugin::testing

int main(int argc, char** argv) {
    return obs_camera_plugin::testing::run_obs_tests(argc, argv);
}
