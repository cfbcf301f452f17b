// The module inside real libobs: registration, defaults, properties, picks,
// and the lifecycle of sources.
#include "fake_watch_server.hpp"
#include "obs_fixture.hpp"
#include "obs_harness/threads.hpp"

#include <chrono>
#include <obs.hpp>
#include <thread>

namespace obs_camera_plugin::testing {
namespace {

using namespace std::chrono_literals;
using obs_harness::describe;

// Works with any libobs enumerator of this shape: rising indexes are asked for until the call
// returns false. Each id is copied into a string, and the list keeps the order in which libobs
// reports the types.
std::vector<std::string> listed(bool (*enumerate)(size_t, const char**)) {
    std::vector<std::string> ids;
    const char* id = nullptr;
    for (size_t i = 0; enumerate(i, &id); ++i) {
        ids.emplace_back(id);
    }
    return ids;
}

// The search is limited to position 0, so this is a starts-with test and an id holding the prefix
// further on is dropped. Order is kept, which lets the test below compare order as well as
// content.
std::vector<std::string> ours(const std::vector<std::string>& ids) {
    std::vector<std::string> kept;
    for (const std::string& id : ids) {
        if (id.rfind("brannovale_", 0) == 0) {
            kept.push_back(id);
        }
    }
    return kept;
}

TEST(Module, RegistersThreeTypesInOrder) {
    // The full list holds all three types, while the input and filter lists split them: an input
    // that turned into a filter, or the reverse, would fail one of the two shorter comparisons.
    EXPECT_EQ(
        ours(listed(obs_enum_source_types)),
        (std::vector<std::string>{"brannovale_camera", "brannovale_replay", "brannovale_send"}));
    EXPECT_EQ(ours(listed(obs_enum_input_types)),
              (std::vector<std::string>{"brannovale_camera", "brannovale_replay"}));
    EXPECT_EQ(ours(listed(obs_enum_filter_types)), (std::vector<std::string>{"brannovale_send"}));

    struct Expected {
        const char* id;
        const char* name;
        uint32_t flags;
        obs_icon_type icon;
    };
    // The flag words are compared whole, so a capability bit that is added or lost fails here even
    // if everything else about the type stays the same.
    const Expected types[] = {
        {"brannovale_camera", "Brannovale Camera", 0x87, OBS_ICON_TYPE_CAMERA},
        {"brannovale_replay", "Brannovale Replay", 0x85, OBS_ICON_TYPE_MEDIA},
        {"brannovale_send", "Send to Brannovale", 0x8001, OBS_ICON_TYPE_UNKNOWN},
    };
    for (const Expected& type : types) {
        // The three checks are shared by all rows, so the trace puts the type's id into a failure
        // message.
        SCOPED_TRACE(type.id);
        EXPECT_STREQ(obs_source_get_display_name(type.id), type.name);
        EXPECT_EQ(obs_get_source_output_flags(type.id), type.flags);
        EXPECT_EQ(obs_source_get_icon_type(type.id), type.icon);
    }
}

TEST(Module, LogsItsVersionAtLoad) {
    // The version macro is a string literal joined to its neighbours at compile time. Exactly one
    // match is wanted, so a second load in this process would fail as a missing line would.
    EXPECT_EQ(obs_harness::count_log("[brannovale-camera] version " BRANNOVALE_VERSION " loaded"),
              1u);
}

TEST(Module, LogsTheCableSwitch) {
    auto lines = obs_harness::log_lines();
    auto line = std::find_if(lines.begin(), lines.end(), [](const auto& l) {
        return l.text.find("[brannovale-camera] BRANNOVALE_CAMERA_CABLE") != std::string::npos;
    });
    // Stops here when nothing matched, because the checks below dereference the iterator.
    ASSERT_NE(line, lines.end());
    EXPECT_EQ(line->level, LOG_INFO);
    // The value 0 in this text comes from the environment that main at the end of this file hands
    // to run_obs_tests; changing one means changing the other.
    EXPECT_EQ(line->text,
              "[brannovale-camera] BRANNOVALE_CAMERA_CABLE=0: Direct to OBS does not follow "
              "phones on a cable");
}

TEST(Defaults, CameraAndReplay) {
    OBSDataAutoRelease camera = obs_get_source_defaults("brannovale_camera");
    for (const char* key : {"hub", "key", "meet", "day", "platform", "role", "camera"}) {
        // Both checks are needed: obs_data_get_string also gives "" for a key that was never set,
        // so the value alone would not show that a default is registered.
        EXPECT_TRUE(obs_data_has_default_value(camera, key)) << key;
        EXPECT_STREQ(obs_data_get_string(camera, key), "") << key;
    }
    EXPECT_STREQ(obs_data_get_string(camera, "version"), "1.1.0");
    // As with the strings, false is also what libobs returns for an absent key, so the existence
    // of the default is checked separately.
    EXPECT_TRUE(obs_data_has_default_value(camera, "sound"));
    EXPECT_FALSE(obs_data_get_bool(camera, "sound"));
    EXPECT_TRUE(obs_data_has_default_value(camera, "timing_log"));
    EXPECT_FALSE(obs_data_get_bool(camera, "timing_log"));

    OBSDataAutoRelease replay = obs_get_source_defaults("brannovale_replay");
    for (const char* key : {"hub", "key", "meet", "platform", "version"}) {
        EXPECT_TRUE(obs_data_has_default_value(replay, key)) << key;
    }
    EXPECT_STREQ(obs_data_get_string(replay, "version"), "1.1.0");
    // These keys belong to the camera source or its picker. A default for one of them here would
    // mean the replay source had picked up the camera's set.
    for (const char* key : {"day", "role", "camera", "sound", "timing_log", "pick"}) {
        EXPECT_FALSE(obs_data_has_default_value(replay, key)) << key;
    }

    OBSDataAutoRelease send = obs_get_source_defaults("brannovale_send");
    EXPECT_TRUE(obs_data_has_default_value(send, "hub"));
    EXPECT_TRUE(obs_data_has_default_value(send, "hub_id"));
    EXPECT_STREQ(obs_data_get_string(send, "version"), "1.1.0");
}

TEST(Properties, ViewsOfEachType) {
    struct Row {
        const char* name;
        obs_property_type type;
        const char* label;
    };
    // An ASSERT in this lambda returns from the lambda alone, so a failure for one type still lets
    // the later calls check the others.
    auto check = [](const char* id, std::vector<Row> rows) {
        SCOPED_TRACE(id);
        // Asked for by type id, with no source behind it, so this is the view a type offers before
        // any settings exist.
        obs_properties_t* props = obs_get_source_properties(id);
        ASSERT_NE(props, nullptr);
        auto found = describe(props);
        // Must stop on a mismatch, since the loop indexes both lists by the same counter. Rows are
        // compared by position, so their order in the dialog is part of the check.
        ASSERT_EQ(found.size(), rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(found[i].name, rows[i].name);
            EXPECT_EQ(found[i].type, rows[i].type);
            EXPECT_EQ(found[i].description, rows[i].label);
        }
        obs_property_t* status = obs_properties_get(props, "status");
        ASSERT_NE(status, nullptr);
        // OBS_TEXT_INFO makes the status a line to read rather than a field to type in.
        EXPECT_EQ(obs_property_text_type(status), OBS_TEXT_INFO);
        obs_properties_destroy(props);
    };
    check("brannovale_camera", {{"pick", OBS_PROPERTY_LIST, "Camera"},
                                {"status", OBS_PROPERTY_TEXT, "Status"},
                                {"refresh", OBS_PROPERTY_BUTTON, "Refresh"},
                                {"sound", OBS_PROPERTY_BOOL, "Enable sound"}});
    check("brannovale_replay", {{"status", OBS_PROPERTY_TEXT, "Status"}});
    check("brannovale_send", {{"status", OBS_PROPERTY_TEXT, "Status"}});

    obs_properties_t* camera = obs_get_source_properties("brannovale_camera");
    obs_property_t* pick = obs_properties_get(camera, "pick");
    // A plain list, not an editable one: the user can choose a row but not type a value. The
    // string format matters because the rows carry values such as "role:main".
    EXPECT_EQ(obs_property_list_type(pick), OBS_COMBO_TYPE_LIST);
    EXPECT_EQ(obs_property_list_format(pick), OBS_COMBO_FORMAT_STRING);
    obs_properties_destroy(camera);
}

// One choice in the picker and the settings expected once it has been handled.
struct PickCase {
    const char* pick;
    const char* role;   // user value after the pick, null: none
    const char* camera; // likewise
    const char* pick_default;
};

TEST(Properties, PickingARowStoresTheChoice) {
    OBSSourceAutoRelease source = obs_source_create("brannovale_camera", "pick", nullptr, nullptr);
    ASSERT_TRUE(source);
    // One properties object serves all cases, so the callback is exercised repeatedly on the same
    // source, as when a user tries several rows in an open dialog.
    obs_properties_t* props = obs_source_properties(source);
    obs_property_t* pick = obs_properties_get(props, "pick");
    // A value is split at its first colon, so "role:a:b" stores the role "a:b". "camera:" has a
    // kind but no id, "main" has no kind and "platform:main" has an unknown one; like the empty
    // row, they leave neither a role nor a camera.
    const PickCase cases[] = {
        {"role:main", "main", nullptr, "role:main"},
        {"camera:abc123", nullptr, "abc123", "camera:abc123"},
        {"role:replay", "replay", nullptr, "role:replay"},
        {"", nullptr, nullptr, ""},
        {"camera:", nullptr, nullptr, ""},
        {"main", nullptr, nullptr, ""},
        {"platform:main", nullptr, nullptr, ""},
        {"role:a:b", "a:b", nullptr, "role:a:b"},
    };
    for (const PickCase& c : cases) {
        SCOPED_TRACE(c.pick);
        // This is a reference to the source's own settings object, not a copy, so what one case
        // leaves behind is still there for the next.
        OBSDataAutoRelease settings = obs_source_get_settings(source);
        // Start from the other kind of choice so that each pick must replace it.
        obs_data_set_string(settings, "role", "roaming");
        obs_data_set_string(settings, "camera", "old");
        obs_data_set_string(settings, "pick", c.pick);
        // Runs the property's modified callback directly, as the dialog does after a selection.
        // False means that the callback asks for no rebuild of the dialog.
        EXPECT_FALSE(obs_property_modified(pick, settings));
        // The pick itself is not kept as a user value; what lasts is the role or camera derived
        // from it.
        EXPECT_FALSE(obs_data_has_user_value(settings, "pick"));
        // The null pointers in the table stand for no user value. For "camera:abc123" the role
        // "roaming" set above must be gone, otherwise both kinds of choice would be stored at
        // once.
        EXPECT_EQ(obs_data_has_user_value(settings, "role"), c.role != nullptr);
        EXPECT_EQ(obs_data_has_user_value(settings, "camera"), c.camera != nullptr);
        if (c.role != nullptr) {
            EXPECT_STREQ(obs_data_get_string(settings, "role"), c.role);
        }
        if (c.camera != nullptr) {
            EXPECT_STREQ(obs_data_get_string(settings, "camera"), c.camera);
        }
        // With the user value gone, this read falls through to the default, which the callback
        // sets to the current choice so that the list still shows it. Values that could not be
        // used give "".
        EXPECT_STREQ(obs_data_get_string(settings, "pick"), c.pick_default);
    }
    obs_properties_destroy(props);
}

TEST(Properties, StatusLineFollowsTheChoice) {
    OBSSourceAutoRelease source =
        obs_source_create("brannovale_camera", "status", nullptr, nullptr);
    // Opened only for its side effect: building the properties writes the status text into the
    // source's settings, so the view can be destroyed at once and the text read afterwards.
    obs_properties_destroy(obs_source_properties(source));
    OBSDataAutoRelease settings = obs_source_get_settings(source);
    EXPECT_STREQ(obs_data_get_string(settings, "status"), "No camera chosen");

    OBSDataAutoRelease chosen = obs_data_create();
    // obs_source_update merges these settings into the existing ones, so only the camera changes.
    obs_data_set_string(chosen, "camera", "abc");
    obs_source_update(source, chosen);
    // libobs applies a video source's update on its next video tick.
    ASSERT_TRUE(obs_harness::Obs::next_picture(2s).has_value());
    // A second picture leaves room for the first to have come from a tick that was already under
    // way when the update was made.
    ASSERT_TRUE(obs_harness::Obs::next_picture(2s).has_value());
    obs_properties_destroy(obs_source_properties(source));
    // No new fetch of the settings is needed, since the handle taken above refers to the object
    // that the source itself uses.
    EXPECT_STREQ(obs_data_get_string(settings, "status"), "Waiting for the camera");

    OBSSourceAutoRelease replay =
        obs_source_create("brannovale_replay", "replay status", nullptr, nullptr);
    obs_properties_destroy(obs_source_properties(replay));
    OBSDataAutoRelease replay_settings = obs_source_get_settings(replay);
    EXPECT_STREQ(obs_data_get_string(replay_settings, "status"), "Orvanta isn't answering");
}

// Returns false if workers are still alive at the timeout. The tests use it first as a
// precondition, so that threads of earlier sources are not counted, and later as the result under
// test.
bool wait_for_no_worker(std::chrono::milliseconds timeout) {
    return wait_until(timeout, [] { return source_workers() == 0; });
}

TEST(Sources, CreateAndDestroyLeaveNoThreadBehind) {
    // Sources of earlier tests may still be on libobs's way to destruction.
    ASSERT_TRUE(wait_for_no_worker(5s));
    // Holds one reference to each source; a source cannot be destroyed while its entry is here.
    std::vector<OBSSourceAutoRelease> sources;
    for (int i = 0; i < 3; ++i) {
        std::string name = "camera " + std::to_string(i);
        sources.push_back(obs_harness::Obs::add_source("brannovale_camera", name.c_str()));
    }
    for (int i = 0; i < 2; ++i) {
        std::string name = "replay " + std::to_string(i);
        sources.push_back(obs_harness::Obs::add_source("brannovale_replay", name.c_str()));
    }
    // Linux keeps at most 15 characters of a thread name, which is why these end in "came" and
    // "repl". The counts show one worker for each source.
    EXPECT_EQ(obs_harness::count_threads_named("brannovale-came"), 3u);
    EXPECT_EQ(obs_harness::count_threads_named("brannovale-repl"), 2u);

    // A few rendered frames with the sources ticking.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(obs_harness::Obs::next_picture(2s).has_value());
    }

    auto started = std::chrono::steady_clock::now();
    // Removing a source does not destroy it yet, because the vector still holds a reference.
    // Clearing the vector gives up the last ones held by this test.
    for (auto& source : sources) {
        obs_harness::Obs::remove_source(source);
    }
    sources.clear();
    // The generous wait and the tight limit below separate two failures: a worker that never ends,
    // and one that ends too slowly.
    EXPECT_TRUE(wait_for_no_worker(5s));
    // Destruction wakes the workers instead of waiting out their one-second pause.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 900ms);
}

TEST(Sources, DestroyingASourceBlockedOnASilentHubReturnsPromptly) {
    ASSERT_TRUE(wait_for_no_worker(5s));
    // Declared before the source and therefore destroyed after it, also when an ASSERT leaves the
    // test early.
    SilentWatchServer hub;
    OBSDataAutoRelease settings = obs_data_create();
    obs_data_set_string(settings, "hub", hub.hub().c_str());
    obs_data_set_string(settings, "camera", "quiet");
    OBSSourceAutoRelease source =
        obs_harness::Obs::add_source("brannovale_camera", "quiet", settings);
    // The watch has to be established first; destroying the source earlier would exercise the
    // connecting phase instead of the blocked read.
    ASSERT_TRUE(obs_harness::wait_for_log("[brannovale-camera] quiet: watching on Orvanta", 5s));
    // Let the worker settle into its read of the silent connection.
    std::this_thread::sleep_for(100ms);

    auto started = std::chrono::steady_clock::now();
    obs_harness::Obs::remove_source(source);
    // Gives up the test's own reference, without which the source would live on and its worker
    // would never be told to stop.
    source = nullptr;
    EXPECT_TRUE(wait_for_no_worker(5s));
    // The read is interrupted rather than waited out (a read waits up to a second).
    EXPECT_LT(std::chrono::steady_clock::now() - started, 900ms);
}

TEST(SendFilter, AttachesAndShowsItsStatus) {
    OBSSourceAutoRelease parent = obs_harness::Obs::add_source("brannovale_camera", "parent");
    OBSSourceAutoRelease filter = obs_source_create("brannovale_send", "send", nullptr, nullptr);
    ASSERT_TRUE(filter);
    obs_source_filter_add(parent, filter);
    // Renders at least one picture with the filter in the parent's chain before its properties are
    // opened.
    ASSERT_TRUE(obs_harness::Obs::next_picture(2s).has_value());
    obs_properties_t* props = obs_source_properties(filter);
    ASSERT_NE(obs_properties_get(props, "status"), nullptr);
    obs_properties_destroy(props);
    OBSDataAutoRelease settings = obs_source_get_settings(filter);
    // The status is set as a default and not as a user value, so libobs leaves it out when it
    // saves the settings.
    EXPECT_TRUE(obs_data_has_default_value(settings, "status"));
    // The filter is detached while its parent is still in use, so the two are not torn down
    // together.
    obs_source_filter_remove(parent, filter);
    obs_harness::Obs::remove_source(parent);
}

} // namespace
} // namespace obs_camera_plugin::testing

// The variable is passed for the whole run, since the module writes its line about the switch
// once, at load; LogsTheCableSwitch expects this value.
int main(int argc, char** argv) {
    return obs_camera_plugin::testing::run_obs_tests(argc, argv,
                                                     {{"BRANNOVALE_CAMERA_CABLE", "0"}});
}
