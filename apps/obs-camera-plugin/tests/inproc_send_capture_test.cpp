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

// The colour a slot holds at a point: luma, and the chroma of its 2x2 block.
struct Yuv {
    int y;
    int cb;
    int cr;
};

Yuv at(const encode::PicturePlanes& planes, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* chroma = planes.data[1] + (y / 2) * planes.strides[1] + (x / 2) * 2;
    return {planes.data[0][y * planes.strides[0] + x], chroma[0], chroma[1]};
}

// Both conversions give BT.709 limited-range colours of the source, drawn
// letterboxed into the middle of the frame with black bars beside it.
TEST(SendCapture, LetterboxesTheSourceIntoAPoolSlot) {
    register_solid();
    struct Row {
        const char* name;
        send::Conversion conversion;
        std::uint32_t rgb;
        Yuv inside;
    };
    const Row rows[] = {
        {"white on the GPU", send::Conversion::gpu, 0xFFFFFF, {235, 128, 128}},
        {"red on the GPU", send::Conversion::gpu, 0xFF0000, {63, 102, 240}},
        {"white on the CPU", send::Conversion::cpu, 0xFFFFFF, {235, 128, 128}},
        {"red on the CPU", send::Conversion::cpu, 0xFF0000, {63, 102, 240}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OBSDataAutoRelease settings = obs_data_create();
        obs_data_set_int(settings, "color", row.rgb);
        OBSSourceAutoRelease parent = obs_source_create("test_solid", row.name, settings, nullptr);
        ASSERT_TRUE(parent);

        auto created = encode::PicturePool::create();
        ASSERT_TRUE(created.has_value()) << created.error();
        auto pool = std::make_shared<encode::PicturePool>(std::move(*created));
        send::Link link(send::LinkSettings{}, row.name);
        link.pool.publish(pool);
        link.flags->active.store(true);
        link.wanted.store(true);

        send::Capture capture(row.conversion);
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
        // The note tells the source's own size, not the sent picture's.
        EXPECT_EQ(note->width, solid_size);
        EXPECT_EQ(note->height, solid_size);
        EXPECT_GE(note->fps, 1);
        ASSERT_LT(note->slot, encode::PicturePool::SLOT_COUNT);
        const encode::PicturePlanes planes = pool->planes(note->slot);
        // The square fills the middle 1080x1080; black bars either side. The
        // chroma of the columns at its edges depends on the conversion's
        // chroma siting, so it is looked at a few pixels away.
        for (std::uint32_t x : {424u, 430u, 960u, 1494u}) {
            const Yuv inside = at(planes, x, 540);
            EXPECT_EQ(inside.y, row.inside.y) << x;
            EXPECT_NEAR(inside.cb, row.inside.cb, 1) << x;
            EXPECT_NEAR(inside.cr, row.inside.cr, 1) << x;
        }
        for (std::uint32_t x : {0u, 100u, 414u, 1504u, 1820u, 1919u}) {
            const Yuv outside = at(planes, x, 540);
            EXPECT_EQ(outside.y, 16) << x;
            EXPECT_NEAR(outside.cb, 128, 1) << x;
            EXPECT_NEAR(outside.cr, 128, 1) << x;
        }
        EXPECT_EQ(at(planes, 419, 540).y, 16);
        EXPECT_EQ(at(planes, 420, 540).y, row.inside.y);
        EXPECT_EQ(at(planes, 1499, 540).y, row.inside.y);
        EXPECT_EQ(at(planes, 1500, 540).y, 16);
        pool->give_back(note->slot);

        obs_enter_graphics();
        capture.free_gpu();
        obs_leave_graphics();
    }
}

} // namespace
} // namespace obs_camera_plugin::testing

int main(int argc, char** argv) {
    return obs_camera_plugin::testing::run_inproc_tests(argc, argv);
}
