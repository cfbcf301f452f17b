// The send filter's capture on OBS's graphics thread: a source is drawn
// letterboxed into the sent frame, read back on a later frame, converted into
// a pool slot and noted for the session thread.
#include "encode/picture_pool.hpp"
#include "eventually.hpp"
#include "inproc_fixture.hpp"
#include "obs/send_capture.hpp"
#include "send/link.hpp"
#include "solid_source.hpp"

#include <chrono>
#include <memory>
#include <obs.hpp>
#include <optional>
#include <thread>

namespace obs_camera_plugin::testing {
namespace {

using namespace std::chrono_literals;

struct Capturing {
    send::Link* link;
    send::Capture* capture;
    obs_source_t* parent;
};

void after_frame(void* data, uint32_t, uint32_t) noexcept {
    auto* capturing = static_cast<Capturing*>(data);
    capturing->capture->frame(*capturing->link, capturing->parent);
}

TEST(SendCapture, LetterboxesTheSourceIntoAPoolSlot) {
    register_solid();
    OBSSourceAutoRelease parent = obs_source_create("test_solid", "white", nullptr, nullptr);
    ASSERT_TRUE(parent);

    auto created = encode::PicturePool::create();
    ASSERT_TRUE(created.has_value()) << created.error();
    auto pool = std::make_shared<encode::PicturePool>(std::move(*created));
    send::Link link(send::LinkSettings{}, "white");
    link.pool.publish(pool);
    link.flags->active.store(true);
    link.wanted.store(true);

    send::Capture capture;
    Capturing capturing{&link, &capture, parent};
    obs_add_main_render_callback(after_frame, &capturing);

    std::optional<send::PictureNote> note;
    ASSERT_TRUE(eventually([&] {
        note = link.pictures.pop();
        return note.has_value();
    }));
    obs_remove_main_render_callback(after_frame, &capturing);

    EXPECT_TRUE(link.has_picture.load());
    EXPECT_FALSE(link.picture_failed.load());
    EXPECT_EQ(note->generation, pool->generation());
    EXPECT_EQ(note->width, 1920);
    EXPECT_EQ(note->height, 1080);
    EXPECT_GE(note->fps, 1);
    ASSERT_LT(note->slot, encode::PicturePool::SLOT_COUNT);
    encode::PicturePlanes planes = pool->planes(note->slot);
    auto luma = [&](std::uint32_t x, std::uint32_t y) {
        return planes.data[0][y * planes.strides[0] + x];
    };
    // The square fills the middle 1080x1080 in white; black bars either side.
    EXPECT_EQ(luma(419, 540), 16);
    EXPECT_EQ(luma(420, 540), 235);
    EXPECT_EQ(luma(1499, 540), 235);
    EXPECT_EQ(luma(1500, 540), 16);
    EXPECT_EQ(luma(960, 540), 235);
    EXPECT_EQ(luma(430, 540), 235);
    EXPECT_EQ(luma(100, 540), 16);
    EXPECT_EQ(luma(1820, 540), 16);
    EXPECT_EQ(planes.data[1][270 * planes.strides[1] + 960], 128);
    pool->give_back(note->slot);

    obs_enter_graphics();
    capture.free_gpu();
    obs_leave_graphics();
}

} // namespace
} // namespace obs_camera_plugin::testing

int main(int argc, char** argv) {
    return obs_camera_plugin::testing::run_inproc_tests(argc, argv);
}
