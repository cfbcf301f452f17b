// The send filter inside real libobs: its picture passes through, it attaches
// to its parent on the first tick and lets go on removal, one filter of a
// source sends at a time, and the camera id it gives the parent is kept.
#include "hub_sim.hpp"
#include "obs/camera_id.hpp"
#include "obs_fixture.hpp"
#include "obs_harness/threads.hpp"
#include "solid_source.hpp"
#include "support/temp_folder.hpp"

#include <arpa/inet.h>
#include <chrono>
#include <dlfcn.h>
#include <fstream>
#include <iostream>
#include <netinet/in.h>
#include <obs.hpp>
#include <optional>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace obs_camera_plugin::testing {
namespace {

using namespace std::chrono_literals;

std::size_t session_threads() {
    return obs_harness::count_threads_named("brannovale-send");
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string camera_id(obs_source_t* parent) {
    return camera_id_of(parent);
}

OBSSourceAutoRelease add_filter(obs_source_t* parent, const char* name) {
    OBSSourceAutoRelease filter = obs_source_create("brannovale_send", name, nullptr, nullptr);
    obs_source_filter_add(parent, filter);
    return filter;
}

TEST(SendFilter, PassesThePictureThrough) {
    register_solid();
    OBSSourceAutoRelease parent = obs_harness::Obs::add_source("test_solid", "plain");
    // The white square shows in the middle of the output (near white after
    // the output's conversion) once OBS has drawn it.
    std::optional<obs_harness::Picture> without;
    ASSERT_TRUE(wait_until(10s, [&] {
        without = obs_harness::Obs::next_picture(2s);
        if (!without) {
            return false;
        }
        const std::uint8_t* middle = without->pixel(without->width / 2, without->height / 2);
        return middle[0] >= 240 && middle[1] >= 240 && middle[2] >= 240;
    }));

    OBSSourceAutoRelease filter = add_filter(parent, "send");
    ASSERT_TRUE(wait_until(5s, [] { return session_threads() == 1; }));
    ASSERT_TRUE(obs_harness::Obs::next_picture(2s).has_value());
    auto with = obs_harness::Obs::next_picture(2s);
    ASSERT_TRUE(with.has_value());
    EXPECT_EQ(with->width, without->width);
    EXPECT_EQ(with->height, without->height);
    EXPECT_TRUE(with->rgba == without->rgba);

    obs_source_filter_remove(parent, filter);
    filter = nullptr;
    obs_harness::Obs::remove_source(parent);
    EXPECT_TRUE(wait_until(5s, [] { return session_threads() == 0; }));
}

TEST(SendFilter, AttachesOnTheFirstTickAndLetsGoOnRemoval) {
    ASSERT_TRUE(wait_until(5s, [] { return session_threads() == 0; }));
    OBSSourceAutoRelease parent = obs_harness::Obs::add_source("brannovale_camera", "life");
    OBSSourceAutoRelease filter = add_filter(parent, "send");
    ASSERT_TRUE(wait_until(5s, [] { return session_threads() == 1; }));
    // Attached: the status is the session's, not the empty one of a lone filter.
    EXPECT_NE(status_of(filter), "");

    obs_source_filter_remove(parent, filter);
    EXPECT_TRUE(wait_until(5s, [] { return session_threads() == 0; }));
    EXPECT_EQ(status_of(filter), "");

    // Added again, it attaches again; destroying the parent detaches it.
    obs_source_filter_add(parent, filter);
    ASSERT_TRUE(wait_until(5s, [] { return session_threads() == 1; }));
    filter = nullptr;
    obs_harness::Obs::remove_source(parent);
    parent = nullptr;
    EXPECT_TRUE(wait_until(5s, [] { return session_threads() == 0; }));
}

TEST(SendFilter, OneFilterOfASourceSends) {
    OBSSourceAutoRelease parent = obs_harness::Obs::add_source("brannovale_camera", "two");
    OBSSourceAutoRelease first = add_filter(parent, "first");
    ASSERT_TRUE(wait_until(5s, [] { return session_threads() == 1; }));
    OBSSourceAutoRelease second = add_filter(parent, "second");
    ASSERT_TRUE(wait_until(5s, [] { return session_threads() == 2; }));

    EXPECT_TRUE(contains(status_of(second), "Already sending from this source"))
        << status_of(second);
    EXPECT_FALSE(contains(status_of(first), "Off")) << status_of(first);
    EXPECT_FALSE(contains(status_of(first), "Already sending")) << status_of(first);

    obs_source_set_enabled(first, false);
    EXPECT_TRUE(contains(status_of(first), "Off")) << status_of(first);
    EXPECT_FALSE(contains(status_of(second), "Already sending")) << status_of(second);
    EXPECT_FALSE(contains(status_of(second), "Off")) << status_of(second);

    // Enabled again, the first in order sends again.
    obs_source_set_enabled(first, true);
    EXPECT_FALSE(contains(status_of(first), "Off")) << status_of(first);
    EXPECT_FALSE(contains(status_of(first), "Already sending")) << status_of(first);
    EXPECT_TRUE(contains(status_of(second), "Already sending from this source"))
        << status_of(second);

    obs_source_filter_remove(parent, first);
    obs_source_filter_remove(parent, second);
    first = nullptr;
    second = nullptr;
    obs_harness::Obs::remove_source(parent);
    EXPECT_TRUE(wait_until(5s, [] { return session_threads() == 0; }));
}

TEST(SendFilter, KeepsTheCameraIdOfItsSource) {
    OBSSourceAutoRelease parent = obs_harness::Obs::add_source("brannovale_camera", "kept");
    OBSSourceAutoRelease filter = add_filter(parent, "send");
    ASSERT_TRUE(wait_until(5s, [] { return session_threads() == 1; }));
    const std::string id = camera_id(parent);
    // libobs from 29.1 on gives sources a UUID of its own; before, the filter
    // keeps one in the source's private settings.
    if (dlsym(RTLD_DEFAULT, "obs_source_get_uuid") == nullptr) {
        EXPECT_TRUE(std::regex_match(
            id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
            << id;
    }

    obs_source_filter_remove(parent, filter);
    filter = nullptr;
    ASSERT_TRUE(wait_until(5s, [] { return session_threads() == 0; }));
    OBSSourceAutoRelease again = add_filter(parent, "send again");
    ASSERT_TRUE(wait_until(5s, [] { return session_threads() == 1; }));
    EXPECT_EQ(camera_id(parent), id);

    obs_source_filter_remove(parent, again);
    again = nullptr;
    obs_harness::Obs::remove_source(parent);
    EXPECT_TRUE(wait_until(5s, [] { return session_threads() == 0; }));
}

// A port of 127.0.0.1 where nothing listens (it did a moment ago).
int closed_port() {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(socket);
    return ntohs(address.sin_port);
}

bool someone_listens_on(int port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool connected =
        ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(socket);
    return connected;
}

// What the properties view of a sending filter says about its hub and its
// source (turning off and another filter sending are shown above).
TEST(SendFilter, ItsViewSaysWhyItSendsOrNot) {
    register_solid();
    struct Row {
        const char* name;
        const char* parent;           // the source type the filter is on
        std::vector<std::string> hub; // hub-sim's arguments; none: no hub-sim
        std::string hub_text;         // "hub-sim": the running one's address
        std::string hub_id;
        std::string status; // "{address}": hub-sim's host:port
    };
    const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port());
    const std::vector<Row> rows = {
        {"sending",
         "test_solid",
         {"--hub-id", "hub-sim-9"},
         "hub-sim",
         "hub-sim-9",
         "Sending to hub-sim"},
        {"no picture",
         "brannovale_camera",
         {"--hub-id", "hub-sim-9"},
         "hub-sim",
         "hub-sim-9",
         "No picture from this source"},
        {"not answering", "test_solid", {}, closed, "hub-sim-9", "Orvanta isn't answering"},
        {"another hub",
         "test_solid",
         {"--hub-id", "hub-sim-9"},
         "hub-sim",
         "another-hub",
         "the hub at {address} is not the paired Orvanta"},
        {"refused",
         "test_solid",
         {"--hub-id", "hub-sim-9", "--ingest-refuse", "4001:this camera is not on the list"},
         "hub-sim",
         "hub-sim-9",
         "this camera is not on the list"},
        {"this computer", "test_solid", {}, "", "", "Brannovale isn't open on this computer"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.hub_text.empty() && someone_listens_on(1432)) {
            std::cout << "skipped: something listens on this computer's Orvanta port\n";
            continue;
        }
        std::optional<HubSim> hub;
        if (!row.hub.empty()) {
            hub.emplace(row.hub);
            ASSERT_TRUE(hub->ready());
        }
        OBSSourceAutoRelease parent = obs_harness::Obs::add_source(row.parent, row.name);
        OBSDataAutoRelease settings = obs_data_create();
        obs_data_set_string(settings, "hub",
                            row.hub_text == "hub-sim" ? hub->hub().c_str() : row.hub_text.c_str());
        obs_data_set_string(settings, "hub_id", row.hub_id.c_str());
        OBSSourceAutoRelease filter =
            obs_source_create("brannovale_send", "send", settings, nullptr);
        obs_source_filter_add(parent, filter);

        std::string status = row.status;
        if (const auto at = status.find("{address}"); at != std::string::npos) {
            status.replace(at, 9, "127.0.0.1:" + std::to_string(hub->port()));
        }
        EXPECT_TRUE(wait_until(15s, [&] { return status_of(filter) == status; }))
            << status_of(filter);

        obs_source_filter_remove(parent, filter);
        filter = nullptr;
        obs_harness::Obs::remove_source(parent);
        ASSERT_TRUE(wait_until(5s, [] { return session_threads() == 0; }));
    }
}

// Counts the ingest log's lines of one kind of message.
std::size_t logged(const std::string& path, const std::string& message) {
    std::ifstream file(path);
    std::string line;
    std::size_t count = 0;
    while (std::getline(file, line)) {
        count += contains(line, "," + message + ",") ? 1 : 0;
    }
    return count;
}

// A scene collection saved by OBS 29.0, where sources had no UUID of their
// own and the filter kept the id it made in the source's private settings.
// Opened by a newer OBS, which gives the loaded source a fresh UUID, the kept
// id still wins: the hub must not see a new camera after an upgrade.
TEST(SendFilter, SendsTheCameraIdKeptByAnOlderObs) {
    register_solid();
    TempFolder folder("send-kept");
    const std::string log = folder.file("ingest.csv");
    HubSim hub({"--hub-id", "hub-sim-9", "--ingest-log", log});
    ASSERT_TRUE(hub.ready());
    const std::string kept = "5d2f6c1e-8b3a-4f07-9c4d-2e6a1b7f0c93";
    const std::string saved = R"({"id": "test_solid", "name": "saved by 29.0",
        "settings": {}, "private_settings": {"brannovale_camera_id": ")" + kept + R"("},
        "filters": [{"id": "brannovale_send", "name": "send",
                     "settings": {"hub": ")" + hub.hub() + R"(", "hub_id": "hub-sim-9"}}]})";
    OBSDataAutoRelease data = obs_data_create_from_json(saved.c_str());
    ASSERT_NE(data.Get(), nullptr);
    OBSSourceAutoRelease parent = obs_load_source(data);
    ASSERT_NE(parent.Get(), nullptr);
    obs_scene_add(obs_harness::Obs::scene(), parent);
    EXPECT_EQ(camera_id(parent), kept);

    ASSERT_TRUE(wait_until(20s, [&] { return logged(log, "hello") >= 1; }));
    std::ifstream file(log);
    std::string line;
    std::string hello;
    while (std::getline(file, line) && hello.empty()) {
        hello = contains(line, ",hello,") ? line : "";
    }
    EXPECT_TRUE(contains(hello, kept + "|")) << hello;

    obs_harness::Obs::remove_source(parent);
    parent = nullptr;
    EXPECT_TRUE(wait_until(5s, [] { return session_threads() == 0; }));
}

TEST(SendFilter, SendsItsSourceToTheHubWhereACameraSourceShowsIt) {
    register_solid();
    TempFolder folder("send-filter");
    const std::string log = folder.file("ingest.csv");
    HubSim hub({"--hub-id", "hub-sim-9", "--ingest-log", log});
    ASSERT_TRUE(hub.ready());
    OBSSourceAutoRelease parent = obs_harness::Obs::add_source("test_solid", "sent");
    OBSDataAutoRelease settings = obs_data_create();
    obs_data_set_string(settings, "hub", hub.hub().c_str());
    obs_data_set_string(settings, "hub_id", "hub-sim-9");
    OBSSourceAutoRelease filter = obs_source_create("brannovale_send", "send", settings, nullptr);
    obs_source_filter_add(parent, filter);

    ASSERT_TRUE(wait_until(20s, [&] { return logged(log, "frame") >= 30; }));
    EXPECT_GE(logged(log, "hello"), 1u);
    EXPECT_TRUE(wait_until(3s, [&] { return status_of(filter) == "Sending to hub-sim"; }))
        << status_of(filter);

    // The hub relays it as one more camera, under the parent's camera id.
    OBSDataAutoRelease watch = obs_data_create();
    obs_data_set_string(watch, "hub", hub.hub().c_str());
    obs_data_set_string(watch, "camera", camera_id(parent).c_str());
    OBSSourceAutoRelease camera =
        obs_harness::Obs::add_source("brannovale_camera", "relayed", watch);
    EXPECT_TRUE(wait_until(10s, [&] { return status_of(camera) == "Live"; })) << status_of(camera);

    obs_harness::Obs::remove_source(camera);

    // Removed mid-session, the filter ends the session (the encoders closed,
    // the sender's threads joined) and its thread promptly.
    ASSERT_EQ(obs_harness::count_threads_named("camera-sender"), 2u);
    const auto removing = std::chrono::steady_clock::now();
    obs_source_filter_remove(parent, filter);
    filter = nullptr;
    EXPECT_TRUE(wait_until(5s, [] {
        return session_threads() == 0 && obs_harness::count_threads_named("camera-sender") == 0;
    }));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - removing);
    std::cout << "removing the filter ended its session and threads within " << took.count()
              << " ms\n";
    EXPECT_LT(took, 250ms);
    EXPECT_TRUE(wait_until(5s, [&] { return logged(log, "close") >= 1; }));
    obs_harness::Obs::remove_source(parent);
}

} // namespace
} // namespace obs_camera_plugin::testing

int main(int argc, char** argv) {
    return obs_camera_plugin::testing::run_obs_tests(argc, argv,
                                                     {{"BRANNOVALE_CAMERA_CABLE", "0"}});
}
