// The send filter inside real libobs: its picture passes through, it attaches
// to its parent on the first tick and lets go on removal, one filter of a
// source sends at a time, and the camera id it gives the parent is kept.
#include "hub_sim.hpp"
#include "obs/camera_id.hpp"
#include "obs_fixture.hpp"
#include "obs_harness/log_capture.hpp"
#include "obs_harness/test_camera.hpp"
#include "obs_harness/threads.hpp"
#include "send_fixture.hpp"
#include "solid_source.hpp"
#include "support/temp_folder.hpp"
#include "tone_listener.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <dlfcn.h>
#include <fstream>
#include <functional>
#include <iostream>
#include <netinet/in.h>
#include <obs.hpp>
#include <optional>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace obs_camera_plugin::testing {
namespace {

using namespace std::chrono_literals;

// The tests take the number of threads with this name as their sign that a filter has attached. A
// filter that is attached but not sending still counts, so two filters on one source give 2. The
// count covers the whole process, so every test waits for it to fall to zero before it ends; a
// thread left over would upset the next test's exact count.
std::size_t session_threads() {
    return obs_harness::count_threads_named("brannovale-send");
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string camera_id(obs_source_t* parent) {
    return camera_id_of(parent);
}

// The filter is created with null settings, so it runs on its defaults. The parent takes a
// reference of its own, so the filter lives on until it is removed from the parent and the
// returned handle is dropped as well.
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
    // Early pictures may be missing or drawn before the source appears, so this polls until the
    // middle pixel has red, green and blue at 240 or more out of 255. The last picture read stays
    // in `without` as the reference for the comparison below.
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
    // One picture is thrown away, since it may have been drawn before the filter took its place;
    // the next one is compared.
    ASSERT_TRUE(obs_harness::Obs::next_picture(2s).has_value());
    auto with = obs_harness::Obs::next_picture(2s);
    ASSERT_TRUE(with.has_value());
    EXPECT_EQ(with->width, without->width);
    EXPECT_EQ(with->height, without->height);
    // The comparison is byte for byte, which works only because the source draws the same picture
    // every time. A source that moves would differ even with no filter on it.
    EXPECT_TRUE(with->rgba == without->rgba);

    obs_source_filter_remove(parent, filter);
    filter = nullptr;
    obs_harness::Obs::remove_source(parent);
    EXPECT_TRUE(wait_until(5s, [] { return session_threads() == 0; }));
}

TEST(SendFilter, AttachesOnTheFirstTickAndLetsGoOnRemoval) {
    // Starting from zero makes the later count of 1 mean this test's filter.
    ASSERT_TRUE(wait_until(5s, [] { return session_threads() == 0; }));
    OBSSourceAutoRelease parent = obs_harness::Obs::add_source("brannovale_camera", "life");
    OBSSourceAutoRelease filter = add_filter(parent, "send");
    ASSERT_TRUE(wait_until(5s, [] { return session_threads() == 1; }));
    // Attached: the status is the session's, not the empty one of a lone filter.
    EXPECT_NE(status_of(filter), "");

    // The test still holds its handle here, so the filter is not destroyed. The thread must end
    // because of the removal itself, and the status must turn empty again on a living filter.
    obs_source_filter_remove(parent, filter);
    EXPECT_TRUE(wait_until(5s, [] { return session_threads() == 0; }));
    EXPECT_EQ(status_of(filter), "");

    // Added again, it attaches again; destroying the parent detaches it.
    obs_source_filter_add(parent, filter);
    ASSERT_TRUE(wait_until(5s, [] { return session_threads() == 1; }));
    // The test's handle goes first, leaving the parent with the last reference to the filter.
    // Dropping the parent then takes both down with no call to remove the filter.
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
    // The second filter attaches and gets its thread although the first one is sending, so the
    // thread count can't tell which of them sends; the status texts below do.
    ASSERT_TRUE(wait_until(5s, [] { return session_threads() == 2; }));

    EXPECT_TRUE(contains(status_of(second), "Already sending from this source"))
        << status_of(second);
    // No hub is started in this test, so the first filter's exact status is left open. Only the
    // two texts that would mean it has given up its turn are ruled out.
    EXPECT_FALSE(contains(status_of(first), "Off")) << status_of(first);
    EXPECT_FALSE(contains(status_of(first), "Already sending")) << status_of(first);

    // The statuses are read straight after the switch with no wait, so the turn has to pass to the
    // second filter by the time its status is asked for.
    obs_source_set_enabled(first, false);
    EXPECT_TRUE(contains(status_of(first), "Off")) << status_of(first);
    EXPECT_FALSE(contains(status_of(second), "Already sending")) << status_of(second);
    EXPECT_FALSE(contains(status_of(second), "Off")) << status_of(second);

    // Enabled again, the first in order sends again.
    obs_source_set_enabled(first, true);
    // The place in the parent's filter list decides, not which filter sent last: the second one
    // was free to send a moment ago and must give way again.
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
        // The lookup asks the libobs that is loaded at run time, not the headers. The pattern is a
        // random (version 4) UUID in lower case: the third group starts with 4 and the fourth with
        // 8, 9, a or b.
        EXPECT_TRUE(std::regex_match(
            id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
            << id;
    }

    obs_source_filter_remove(parent, filter);
    filter = nullptr;
    ASSERT_TRUE(wait_until(5s, [] { return session_threads() == 0; }));
    // A new filter is used, not the old one added back, so the id can only have come from what the
    // parent keeps.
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
    // The port in `address` is still zero, so bind picks a free one and getsockname writes it
    // back. It arrives in network byte order, hence the ntohs at the end.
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
    // Several rows change one thing against the first: "no picture" has another parent type,
    // "another hub" expects an id that hub-sim does not have, and "refused" adds an argument whose
    // text after the colon must come back as the status.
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
        // The row with an empty address expects nothing to answer on this computer. If something
        // does, only that row is skipped.
        if (row.hub_text.empty() && someone_listens_on(1432)) {
            std::cout << "skipped: something listens on this computer's Orvanta port\n";
            continue;
        }
        // Declared before the parent and the filter, so it is destroyed after them and outlives
        // the filter that talks to it.
        std::optional<HubSim> hub;
        if (!row.hub.empty()) {
            hub.emplace(row.hub);
            ASSERT_TRUE(hub->ready());
        }
        OBSSourceAutoRelease parent = obs_harness::Obs::add_source(row.parent, row.name);
        OBSDataAutoRelease settings = obs_data_create();
        // A row whose text is "hub-sim" must also have arguments for it, because `hub` is
        // dereferenced here and is empty otherwise.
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
        // A failure here ends the whole test, not just the row, since a leftover thread would
        // spoil the rows after it.
        ASSERT_TRUE(wait_until(5s, [] { return session_threads() == 0; }));
    }
}

// Counts the ingest log's lines of one kind of message.
std::size_t logged(const std::string& path, const std::string& message) {
    // The file is read from its start on each call, so polling picks up new lines, and a file that
    // does not exist yet counts as zero. The commas on both sides make the message match a whole
    // field, which can't be the first or last of its line.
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
        "settings": {}, "private_settings": {"brannovale_camera_id": ")" +
                              kept + R"("},
        "filters": [{"id": "brannovale_send", "name": "send",
                     "settings": {"hub": ")" +
                              hub.hub() + R"(", "hub_id": "hub-sim-9"}}]})";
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
    // The id is read only now that frames have arrived, when the filter has long attached and
    // given the parent its id.
    obs_data_set_string(watch, "hub", hub.hub().c_str());
    obs_data_set_string(watch, "camera", camera_id(parent).c_str());
    OBSSourceAutoRelease camera =
        obs_harness::Obs::add_source("brannovale_camera", "relayed", watch);
    EXPECT_TRUE(wait_until(10s, [&] { return status_of(camera) == "Live"; })) << status_of(camera);

    obs_harness::Obs::remove_source(camera);

    // Removed mid-session, the filter ends the session (the encoders closed,
    // the sender's threads joined) and its thread promptly.
    ASSERT_EQ(obs_harness::count_threads_named("camera-sender"), 2u);
    // The clock starts before the removal, so the time includes whatever the call itself waits
    // for. The wait allows 5 s although the limit is 250 ms, so a slow ending is still measured
    // and printed before it fails.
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
    // The hub may log the close after the filter's threads are gone, so this is polled too.
    EXPECT_TRUE(wait_until(5s, [&] { return logged(log, "close") >= 1; }));
    obs_harness::Obs::remove_source(parent);
}

void remove_filter(obs_source_t* parent, OBSSourceAutoRelease& filter) {
    obs_source_filter_remove(parent, filter);
    filter = nullptr;
    EXPECT_TRUE(wait_until(5s, [] { return session_threads() == 0; }));
}

// The hub is told the size of the source itself, not of the picture it is
// drawn into; a new size is a fresh start for the hub's viewers: a new epoch
// whose first picture is a key frame.
TEST(SendFilter, TellsTheHubTheSourcesSizeAndStartsAnEpochWhenItChanges) {
    register_solid();
    LoggedHub hub("hub-sim-9");
    ASSERT_TRUE(hub.ready());
    OBSDataAutoRelease shape = obs_data_create();
    obs_data_set_int(shape, "width", 640);
    obs_data_set_int(shape, "height", 360);
    OBSSourceAutoRelease parent = obs_harness::Obs::add_source("test_solid", "sized", shape);
    OBSSourceAutoRelease filter = add_sending_filter(parent, hub);

    ASSERT_TRUE(wait_until(20s, [&] { return hub.video_frames() >= 10; }));
    const auto first = hub.log("obs_source");
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.front().text, "640x360 showing=1");

    obs_data_set_int(shape, "width", 1280);
    obs_data_set_int(shape, "height", 720);
    obs_source_update(parent, shape);
    const auto resized_at = [&] {
        const auto lines = hub.log();
        return std::find_if(lines.begin(), lines.end(),
                            [](const Logged& line) {
                                return line.message == "obs_source" &&
                                       line.text == "1280x720 showing=1";
                            }) -
               lines.begin();
    };
    ASSERT_TRUE(wait_until(10s, [&] {
        const auto lines = hub.log();
        return resized_at() < static_cast<std::ptrdiff_t>(lines.size());
    })) << ::testing::PrintToString(hub.log("obs_source").size());
    // After the new size: a new stream setup with a later epoch, then its
    // pictures, the first a key frame.
    std::vector<Logged> lines;
    std::ptrdiff_t at = 0;
    std::ptrdiff_t setup = 0;
    ASSERT_TRUE(wait_until(10s, [&] {
        lines = hub.log();
        at = resized_at();
        setup = std::find_if(lines.begin() + at, lines.end(),
                             [](const Logged& line) { return line.message == "stream_config"; }) -
                lines.begin();
        if (setup >= static_cast<std::ptrdiff_t>(lines.size())) {
            return false;
        }
        const std::uint32_t epoch = lines[setup].epoch;
        return std::count_if(lines.begin() + setup, lines.end(), [&](const Logged& line) {
                   return line.message == "frame" && line.track == 0 && line.epoch == epoch;
               }) >= 5;
    }));
    const std::uint32_t epoch = lines[setup].epoch;
    for (std::ptrdiff_t i = 0; i < at; ++i) {
        if (lines[i].message == "stream_config" || lines[i].message == "frame") {
            EXPECT_LT(lines[i].epoch, epoch) << "line " << i;
        }
    }
    const auto first_picture = std::find_if(lines.begin(), lines.end(), [&](const Logged& line) {
        return line.message == "frame" && line.track == 0 && line.epoch == epoch;
    });
    ASSERT_NE(first_picture, lines.end());
    EXPECT_TRUE(first_picture->key_frame);
    EXPECT_EQ(hub.log("obs_source").back().text, "1280x720 showing=1");

    remove_filter(parent, filter);
    obs_harness::Obs::remove_source(parent);
}

// Muting a source keeps it off OBS's own mix; what is sent to the hub is the
// source's sound as it is.
TEST(SendFilter, SendsAMutedSourceWithItsSound) {
    LoggedHub hub("hub-sim-9");
    ASSERT_TRUE(hub.ready());
    OBSSourceAutoRelease parent = add_test_camera("muted");
    obs_source_set_muted(parent, true);
    OBSSourceAutoRelease filter = add_sending_filter(parent, hub);
    // Sending: the filter has given its source the camera id by now.
    ASSERT_TRUE(wait_until(20s, [&] { return hub.video_frames() >= 1; }));

    OBSDataAutoRelease watch = obs_data_create();
    obs_data_set_string(watch, "hub", hub.hub().c_str());
    obs_data_set_string(watch, "camera", camera_id(parent).c_str());
    obs_data_set_bool(watch, "sound", true);
    OBSSourceAutoRelease camera = obs_harness::Obs::add_source("brannovale_camera", "heard", watch);
    Listener listener(camera);
    ASSERT_TRUE(wait_until(20s, [&] { return status_of(camera) == "Live"; })) << status_of(camera);
    ASSERT_TRUE(wait_until(20s, [&] { return listener.full(); }));
    // Most blocks: a machine under load may drop or stretch some sound.
    EXPECT_GT(tone_share(listener.samples()), 0.6);
    EXPECT_TRUE(obs_source_muted(parent));

    obs_harness::Obs::remove_source(camera);
    remove_filter(parent, filter);
    obs_harness::Obs::remove_source(parent);
}

// A scene or a group mixes its sources' sound, which those sources send
// themselves: sent from the scene or group, the stream carries pictures only.
TEST(SendFilter, AScenesOrGroupsStreamHasNoSound) {
    struct Row {
        const char* name;
        std::function<obs_source_t*(obs_source_t* camera)> parent; // the filter's parent
        bool sound;
    };
    OBSSceneAutoRelease scene = obs_scene_create("send scene");
    const std::vector<Row> rows = {
        {"the camera itself", [](obs_source_t* camera) { return camera; }, true},
        {"a scene",
         [&](obs_source_t* camera) {
             obs_scene_add(scene, camera);
             return obs_scene_get_source(scene);
         },
         false},
        {"a group",
         [](obs_source_t* camera) {
             // The camera's item in the program scene (not a new reference).
             obs_sceneitem_t* item =
                 obs_scene_find_source(obs_harness::Obs::scene(), obs_source_get_name(camera));
             obs_sceneitem_t* group =
                 obs_scene_insert_group(obs_harness::Obs::scene(), "send group", &item, 1);
             return obs_sceneitem_get_source(group);
         },
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LoggedHub hub("hub-sim-9");
        ASSERT_TRUE(hub.ready());
        OBSSourceAutoRelease camera = add_test_camera(row.name);
        obs_source_t* parent = row.parent(camera);
        OBSSourceAutoRelease filter = add_sending_filter(parent, hub);

        // A second of pictures: sound, when sent, has come by then.
        ASSERT_TRUE(wait_until(20s, [&] { return hub.video_frames() >= 30; }));
        if (row.sound) {
            EXPECT_TRUE(wait_until(10s, [&] { return hub.sound_frames() >= 10; }));
        } else {
            EXPECT_EQ(hub.sound_frames(), 0u);
            for (const Logged& setup : hub.log("stream_config")) {
                EXPECT_TRUE(setup.text.ends_with(" none")) << setup.text;
            }
        }

        remove_filter(parent, filter);
        obs_harness::Obs::remove_source(camera);
    }
}

// Settings changed while a session runs move it to the new hub, or to the
// same hub with another ID to check it by, without ending it.
TEST(SendFilter, FollowsItsHubSettingsWhileSending) {
    register_solid();
    LoggedHub first("hub-sim-9");
    LoggedHub second("hub-sim-8");
    ASSERT_TRUE(first.ready());
    ASSERT_TRUE(second.ready());
    OBSSourceAutoRelease parent = obs_harness::Obs::add_source("test_solid", "moving");
    OBSSourceAutoRelease filter = add_sending_filter(parent, first);
    ASSERT_TRUE(wait_until(20s, [&] { return first.video_frames() >= 10; }));

    const auto change = [&](const std::string& hub, const std::string& hub_id) {
        OBSDataAutoRelease settings = obs_data_create();
        obs_data_set_string(settings, "hub", hub.c_str());
        obs_data_set_string(settings, "hub_id", hub_id.c_str());
        obs_source_update(filter, settings);
    };
    // Another hub: the session goes there and leaves the first.
    change(second.hub(), second.id());
    EXPECT_TRUE(wait_until(20s, [&] { return second.video_frames() >= 10; }));
    EXPECT_TRUE(wait_until(5s, [&] { return first.count("gone") + first.count("close") >= 1; }));
    EXPECT_EQ(second.count("hello"), 1u);

    // The same hub with an ID it does not present: it is not the paired one.
    change(second.hub(), "another-hub");
    const std::string not_paired =
        "the hub at 127.0.0.1:" + std::to_string(second.port()) + " is not the paired Orvanta";
    EXPECT_TRUE(wait_until(15s, [&] { return status_of(filter) == not_paired; }))
        << status_of(filter);
    // And its own ID again: sending once more, on a new connection.
    change(second.hub(), second.id());
    EXPECT_TRUE(wait_until(15s, [&] { return status_of(filter) == "Sending to hub-sim"; }))
        << status_of(filter);
    EXPECT_TRUE(wait_until(10s, [&] { return second.count("hello") == 2; }));

    remove_filter(parent, filter);
    obs_harness::Obs::remove_source(parent);
}

// The camera's name at the hub follows the source's name.
TEST(SendFilter, TellsTheHubWhenItsSourceIsRenamed) {
    register_solid();
    LoggedHub hub("hub-sim-9");
    ASSERT_TRUE(hub.ready());
    OBSSourceAutoRelease parent = obs_harness::Obs::add_source("test_solid", "Stage left");
    OBSSourceAutoRelease filter = add_sending_filter(parent, hub);
    ASSERT_TRUE(wait_until(20s, [&] { return hub.video_frames() >= 5; }));
    ASSERT_EQ(hub.count("hello"), 1u);
    EXPECT_TRUE(contains(hub.log("hello").front().text, "|Stage left|"))
        << hub.log("hello").front().text;

    obs_source_set_name(parent, "  Stage right ");
    ASSERT_TRUE(wait_until(10s, [&] { return hub.count("name") >= 1; }));
    EXPECT_EQ(hub.log("name").back().text, "Stage right");
    // Said on the connection there is, not by connecting again.
    EXPECT_EQ(hub.count("hello"), 1u);

    remove_filter(parent, filter);
    obs_harness::Obs::remove_source(parent);
}

} // namespace
} // namespace obs_camera_plugin::testing

int main(int argc, char** argv) {
    return obs_camera_plugin::testing::run_obs_tests(argc, argv,
                                                     {{"BRANNOVALE_CAMERA_CABLE", "0"}});
}
