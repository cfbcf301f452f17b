/*
 * Moves pictures of a parent source from the graphics thread to the session thread through a fixed
 * set of in-flight entries and the slots of a shared picture pool. A call of frame first collects
 * what earlier frames staged, then lets go of a retired pool, and only then decides whether to
 * draw and stage a new picture. A slot taken from the pool is held by an entry until it is either
 * passed on in a note or given back. The GPU objects are made on first need and kept until
 * free_gpu.
 */
#include "obs/send_capture.hpp"

#include "base/lib.hpp"
#include "camera_protocol/clock.hpp"
#include "send/capture_math.hpp"

#include <cstring>
#include <graphics/vec4.h>
#include <string>
#include <util/platform.h>

namespace obs_camera_plugin::send {

// Works on blocks of 2x2 pixels: each pixel gets its own luma byte, the block shares one chroma
// pair. Odd sizes would read and write past the last column or row.
void bgra_to_nv12(const std::uint8_t* bgra, std::size_t stride,
                  const encode::PicturePlanes& planes) {
    const std::uint32_t width = planes.width;
    const std::uint32_t height = planes.height;
    for (std::uint32_t y = 0; y < height; y += 2) {
        const std::uint8_t* rows[2] = {bgra + y * stride, bgra + (y + 1) * stride};
        std::uint8_t* luma[2] = {planes.data[0] + y * planes.strides[0],
                                 planes.data[0] + (y + 1) * planes.strides[0]};
        std::uint8_t* chroma = planes.data[1] + (y / 2) * planes.strides[1];
        for (std::uint32_t x = 0; x < width; x += 2) {
            int sum_r = 0;
            int sum_g = 0;
            int sum_b = 0;
            for (int row = 0; row < 2; ++row) {
                for (std::uint32_t column = x; column < x + 2; ++column) {
                    const std::uint8_t* pixel = rows[row] + column * 4;
                    const int b = pixel[0];
                    const int g = pixel[1];
                    const int r = pixel[2];
                    // The weights add up to 220 and 128 rounds the shift. White gives (220 * 255 +
                    // 128) >> 8 = 219, plus 16 is 235; black gives 16.
                    luma[row][column] =
                        static_cast<std::uint8_t>(((47 * r + 157 * g + 16 * b + 128) >> 8) + 16);
                    sum_r += r;
                    sum_g += g;
                    sum_b += b;
                }
            }
            // The average of the four pixels, times 4 (so the shift is 10).
            const int cb = ((-26 * sum_r - 86 * sum_g + 112 * sum_b + 512) >> 10) + 128;
            // In both chroma formulas the weights cancel out, so any grey lands on 128. Four pure
            // red pixels have sum_r = 1020, which gives cr = (114240 + 512) >> 10 = 112, plus 128
            // is 240.
            const int cr = ((112 * sum_r - 102 * sum_g - 10 * sum_b + 512) >> 10) + 128;
            // Cb and Cr alternate in one plane. There is one pair of bytes for two columns, so the
            // byte offset of the pair equals x.
            chroma[x] = static_cast<std::uint8_t>(cb);
            chroma[x + 1] = static_cast<std::uint8_t>(cr);
        }
    }
}

// An entry's slot number belongs to the current pool, so frame asks this before it replaces pool_.
bool Capture::any_in_flight() const {
    for (const InFlight& entry : in_flight_) {
        if (entry.busy) {
            return true;
        }
    }
    return false;
}

// Ends the pending copies without delivering them; their surfaces stay allocated for reuse.
void Capture::give_back_in_flight() {
    for (InFlight& entry : in_flight_) {
        if (entry.busy && pool_) {
            pool_->give_back(entry.slot);
        }
        entry.busy = false;
    }
}

void Capture::free_gpu() {
    // Must come before pool_ is reset, because the slots go back through it.
    give_back_in_flight();
    pool_.reset();
    for (InFlight& entry : in_flight_) {
        gs_stagesurface_destroy(entry.surface);
        gs_stagesurface_destroy(entry.chroma);
        // Cleared pointers are what make_surfaces looks at, so a later frame could build
        // everything again.
        entry.surface = nullptr;
        entry.chroma = nullptr;
    }
    gs_texrender_destroy(texrender_);
    texrender_ = nullptr;
    nv12_.free_gpu();
}

// The flag is raised on each failure, but the log gets one line per Capture, since frame may fail
// again on every picture.
void Capture::fail(Link& link, const char* what) {
    link.picture_failed.store(true);
    if (!failure_logged_) {
        failure_logged_ = true;
        log(log_error, std::string("Send to Brannovale: ") + what);
    }
}

// Makes only what is still missing, so calling it for each picture is cheap. After a partial
// failure the objects already made are kept and the next call tries the rest.
bool Capture::make_surfaces(Link& link) {
    if (texrender_ == nullptr) {
        texrender_ = gs_texrender_create(GS_BGRA, GS_ZS_NONE);
        if (texrender_ == nullptr) {
            fail(link, "could not make a texture to draw into");
            return false;
        }
        // Tried only when the texture has just been made. A failure switches conversion_ for good,
        // before any surface exists, so the surfaces below get the format that fits.
        if (conversion_ == Conversion::gpu && !nv12_.make(send_width, send_height)) {
            conversion_ = Conversion::cpu;
            log(log_info, "Send to Brannovale: pictures are converted on the CPU");
        }
    }
    const bool gpu = conversion_ == Conversion::gpu;
    for (InFlight& entry : in_flight_) {
        if (entry.surface == nullptr) {
            // With GPU conversion an entry needs two surfaces: full-size single-byte luma and
            // half-size two-byte chroma. On the CPU path one BGRA surface is enough and chroma
            // stays null, which frame and read_back use to tell the paths apart.
            entry.surface = gs_stagesurface_create(send_width, send_height, gpu ? GS_R8 : GS_BGRA);
        }
        if (gpu && entry.chroma == nullptr) {
            entry.chroma = gs_stagesurface_create(send_width / 2, send_height / 2, GS_R8G8);
        }
        if (entry.surface == nullptr || (gpu && entry.chroma == nullptr)) {
            fail(link, "could not make a surface to read pictures back");
            return false;
        }
    }
    return true;
}

namespace {

// Copies `rows` rows of `row_bytes` from a mapped surface into a plane.
void copy_plane(const std::uint8_t* from, std::size_t from_stride, std::uint8_t* to,
                std::size_t to_stride, std::size_t row_bytes, std::uint32_t rows) {
    // Copied row by row because a mapped surface may pad its rows, so its stride can differ from
    // the plane's.
    for (std::uint32_t row = 0; row < rows; ++row) {
        std::memcpy(to + row * to_stride, from + row * from_stride, row_bytes);
    }
}

} // namespace

bool Capture::read_back(InFlight& entry, const encode::PicturePlanes& planes) {
    std::uint8_t* data = nullptr;
    std::uint32_t linesize = 0;
    if (!gs_stagesurface_map(entry.surface, &data, &linesize)) {
        return false;
    }
    if (entry.chroma == nullptr) {
        bgra_to_nv12(data, linesize, planes);
        gs_stagesurface_unmap(entry.surface);
        return true;
    }
    copy_plane(data, linesize, planes.data[0], planes.strides[0], planes.width, planes.height);
    gs_stagesurface_unmap(entry.surface);
    if (!gs_stagesurface_map(entry.chroma, &data, &linesize)) {
        return false;
    }
    // Half as many chroma pixels per row at two bytes each make the same row length as luma: 960 *
    // 2 = 1920 bytes, over half the rows.
    copy_plane(data, linesize, planes.data[1], planes.strides[1], planes.width, planes.height / 2);
    gs_stagesurface_unmap(entry.chroma);
    return true;
}

// frame raises frame_ just before this call, so whatever an earlier call staged is old enough to
// be read now.
void Capture::collect(Link& link) {
    bool noted = false;
    for (InFlight& entry : in_flight_) {
        // Staged on an earlier frame only: mapping it now does not stall.
        if (!entry.busy || entry.frame >= frame_) {
            continue;
        }
        // The entry is free from here on whatever happens; the slot is settled separately below.
        entry.busy = false;
        if (!pool_) {
            continue;
        }
        if (!read_back(entry, pool_->planes(entry.slot))) {
            pool_->give_back(entry.slot);
            continue;
        }
        PictureNote note;
        note.slot = entry.slot;
        note.time_us = entry.time_us;
        // A slot number means something only within one pool, so the note says which generation it
        // came from.
        note.generation = static_cast<std::uint32_t>(pool_->generation());
        note.width = entry.width;
        note.height = entry.height;
        note.fps = entry.fps;
        note.showing = entry.showing;
        // Once the note is queued the slot belongs to the receiver. If the queue refuses it, the
        // slot must go back here or the pool would lose it.
        if (link.pictures.push(note)) {
            noted = true;
        } else {
            pool_->give_back(entry.slot);
        }
    }
    if (noted) {
        link.wake.wake();
    }
}

void Capture::frame(Link& link, obs_source_t* parent) {
    const std::uint64_t frame_time = obs_get_video_frame_time();
    // A repeated call for the same OBS frame does nothing, so frame_ counts distinct frames.
    if (frame_time == last_frame_time_) {
        return;
    }
    last_frame_time_ = frame_time;
    ++frame_;

    // Runs before the checks below, so a picture already staged is still delivered when sending
    // has just stopped being wanted.
    collect(link);

    // `retired` covers all generations up to its value: at 3, pools 1 to 3 are dropped and pool 4
    // stays. Giving the slots back comes first because it needs the pool.
    if (pool_ && pool_->generation() <= link.retired.load()) {
        give_back_in_flight();
        pool_.reset();
    }
    if (!link.flags->active.load()) {
        return;
    }
    const std::uint32_t width = obs_source_get_width(parent);
    const std::uint32_t height = obs_source_get_height(parent);
    const std::uint32_t base_width = obs_source_get_base_width(parent);
    const std::uint32_t base_height = obs_source_get_base_height(parent);
    const bool has_picture = width != 0 && height != 0 && base_width != 0 && base_height != 0;
    // Stored before `wanted` is tested, so the session learns whether there is a picture even
    // while it asks for none.
    link.has_picture.store(has_picture);
    if (!has_picture || !link.wanted.load()) {
        return;
    }
    const FrameStep step = frame_step(obs_get_frame_interval_ns());
    // Thins out the OBS frames: with a divisor of 2 only even values of frame_ go on to be drawn.
    if (frame_ % step.divisor != 0) {
        return;
    }
    if (!any_in_flight()) {
        if (auto next = link.pool.take()) {
            pool_ = std::move(next);
        }
    }
    if (!pool_ || !make_surfaces(link)) {
        return;
    }
    InFlight* entry = nullptr;
    for (InFlight& candidate : in_flight_) {
        if (!candidate.busy) {
            entry = &candidate;
            break;
        }
    }
    if (entry == nullptr) {
        return;
    }
    // With no free slot this picture is skipped; the graphics thread must not wait for the session
    // to catch up.
    const std::optional<std::size_t> slot = pool_->take();
    if (!slot) {
        return;
    }

    const Viewport view = fit(width, height);
    gs_texrender_reset(texrender_);
    if (!gs_texrender_begin(texrender_, send_width, send_height)) {
        // Nothing was staged, so the entry is still free and only the slot has to be returned.
        pool_->give_back(*slot);
        return;
    }
    vec4 black;
    vec4_set(&black, 0.0f, 0.0f, 0.0f, 1.0f);
    gs_clear(GS_CLEAR_COLOR, &black, 0.0f, 0);
    // The projection spans the parent's own size while the viewport spans the fitted area, so the
    // two together do the scaling. What lies outside the viewport keeps the black of the clear.
    gs_ortho(0.0f, static_cast<float>(width), 0.0f, static_cast<float>(height), -100.0f, 100.0f);
    gs_set_viewport(static_cast<int>(view.x), static_cast<int>(view.y),
                    static_cast<int>(view.width), static_cast<int>(view.height));
    // The parent is drawn with the default blend state, and the pop restores what the caller had
    // set.
    gs_blend_state_push();
    gs_reset_blend_state();
    obs_source_video_render(parent);
    gs_blend_state_pop();
    gs_texrender_end(texrender_);
    if (entry->chroma != nullptr) {
        nv12_.convert(gs_texrender_get_texture(texrender_));
        gs_stage_texture(entry->surface, nv12_.luma());
        gs_stage_texture(entry->chroma, nv12_.chroma());
    } else {
        gs_stage_texture(entry->surface, gs_texrender_get_texture(texrender_));
    }

    // Marked busy only now, after staging, so the early returns above leave the entry free.
    entry->busy = true;
    entry->frame = frame_;
    entry->slot = *slot;
    // OBS's frame time is in nanoseconds and is brought to microseconds here. The two clocks are
    // passed as functions, so read_capture_time reads them itself.
    entry->time_us = read_capture_time(
        frame_time / 1000, [] { return os_gettime_ns() / 1000; },
        [] { return camera_protocol::now_us(); });
    // The hub is told the source's own size (the sent picture is always
    // send_width x send_height); a change of it restarts the stream there.
    entry->width = source_extent(base_width, width);
    entry->height = source_extent(base_height, height);
    entry->fps = static_cast<std::uint16_t>(step.fps);
    entry->showing = obs_source_active(parent) ? note_showing : note_hidden;
}

} // namespace obs_camera_plugin::send
