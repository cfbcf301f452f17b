// The send filter's attachment in-process, where the filter's record can be
// reached: which parents it listens to. A scene or a group mixes the sound of
// its sources, which send their own; a source without sound has none.
#include "eventually.hpp"
#include "inproc_fixture.hpp"
#include "obs/send_filter.hpp"
#include "obs_harness/test_camera.hpp"
#include "solid_source.hpp"

#include <functional>
#include <obs.hpp>
#include <optional>
#include <vector>

namespace obs_camera_plugin::testing {
namespace {

// Whether the filter is attached, and if so whether it hears its parent.
std::optional<bool> hears(obs_source_t* filter) {
    auto* record = static_cast<send::Filter*>(obs_obj_get_data(filter));
    return record->state.with([](const send::FilterState& state) -> std::optional<bool> {
        if (!state.attachment) {
            return std::nullopt;
        }
        return state.attachment->hears;
    });
}

TEST(SendFilterAttach, ListensOnlyToASourceOfItsOwnSound) {
    register_solid();
    obs_harness::register_test_camera();
    struct Row {
        const char* name;
        // The filter's parent, made around a test camera (pictures and a tone).
        std::function<obs_source_t*(obs_source_t* camera)> parent;
        bool hears;
    };
    OBSSceneAutoRelease scene = obs_scene_create_private("send scene");
    OBSSourceAutoRelease solid = obs_source_create("test_solid", "silent", nullptr, nullptr);
    const std::vector<Row> rows = {
        {"a source with sound", [](obs_source_t* camera) { return camera; }, true},
        {"a source without sound", [&](obs_source_t*) { return solid.Get(); }, false},
        {"a scene",
         [&](obs_source_t* camera) {
             obs_scene_add(scene, camera);
             return obs_scene_get_source(scene);
         },
         false},
        {"a group",
         [](obs_source_t* camera) {
             obs_sceneitem_t* item = obs_scene_add(obs_harness::Obs::scene(), camera);
             obs_sceneitem_t* group =
                 obs_scene_insert_group(obs_harness::Obs::scene(), "send group", &item, 1);
             return obs_sceneitem_get_source(group);
         },
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OBSSourceAutoRelease camera =
            obs_source_create(obs_harness::TEST_CAMERA_ID, row.name, nullptr, nullptr);
        obs_source_t* parent = row.parent(camera);
        OBSSourceAutoRelease filter = obs_source_create_private("brannovale_send", "send", nullptr);
        obs_source_filter_add(parent, filter);
        // Attached on the parent's next tick.
        ASSERT_TRUE(eventually([&] { return hears(filter).has_value(); }));
        EXPECT_EQ(hears(filter), row.hears);
        obs_source_filter_remove(parent, filter);
        EXPECT_EQ(hears(filter), std::nullopt);
        obs_source_remove(camera);
    }
    // The group goes with its item now, not with the program scene when
    // libobs shuts down, which destroys a group still in a scene twice.
    if (obs_sceneitem_t* group = obs_scene_find_source(obs_harness::Obs::scene(), "send group")) {
        obs_sceneitem_remove(group);
    }
}

} // namespace
} // namespace obs_camera_plugin::testing

int main(int argc, char** argv) {
    return obs_camera_plugin::testing::run_inproc_tests(argc, argv);
}
