// Capturing a send filter's parent on OBS's graphics thread: once per OBS
// frame the parent is drawn letterboxed into a 1920x1080 texture, converted
// to NV12 on the GPU and staged for reading back; a later frame maps the
// staged copy (by then the GPU has finished it, so nothing waits), copies it
// into a slot of the session's picture pool and leaves a note for the
// session thread. Where the GPU conversion cannot be set up, the frame is
// read back as BGRA and converted on the CPU.
#pragma once

#include "encode/picture_pool.hpp"
#include "obs/nv12_conversion.hpp"
#include "send/link.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <obs.h>

namespace obs_camera_plugin::send {

// BGRA (8 bits each, rows `stride` bytes apart) into NV12, BT.709 limited
// range, both `planes.width` x `planes.height` (even sizes).
void bgra_to_nv12(const std::uint8_t* bgra, std::size_t stride,
                  const encode::PicturePlanes& planes);

enum class Conversion { gpu, cpu };

// Graphics thread only.
class Capture {
  public:
    // `gpu` falls back to the CPU where this OBS cannot convert.
    explicit Capture(Conversion conversion = Conversion::gpu) : conversion_(conversion) {}
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    // Called after every drawn frame, with a strong reference to the parent.
    void frame(Link& link, obs_source_t* parent);
    // Frees the GPU objects and gives back any slot in flight; inside
    // obs_enter_graphics.
    void free_gpu();

  private:
    // One copy on its way back from the GPU.
    struct InFlight {
        gs_stagesurf_t* surface = nullptr; // BGRA, or the luma plane
        gs_stagesurf_t* chroma = nullptr;  // the chroma plane, when converted on the GPU
        bool busy = false;
        std::uint64_t frame = 0; // the OBS frame that staged it
        std::size_t slot = 0;
        std::uint64_t time_us = 0;
        std::uint16_t width = 0;
        std::uint16_t height = 0;
        std::uint16_t fps = 0;
        std::uint8_t showing = 0;
    };

    void collect(Link& link);
    void give_back_in_flight();
    bool any_in_flight() const;
    bool make_surfaces(Link& link);
    // Fills the slot from a staged copy; false when it cannot be read.
    bool read_back(InFlight& entry, const encode::PicturePlanes& planes);
    void fail(Link& link, const char* what);

    std::array<InFlight, encode::PicturePool::SLOT_COUNT> in_flight_{};
    gs_texrender_t* texrender_ = nullptr;
    Conversion conversion_;
    Nv12Conversion nv12_;
    std::shared_ptr<encode::PicturePool> pool_;
    std::uint64_t last_frame_time_ = 0;
    std::uint64_t frame_ = 0; // OBS frames seen
    bool failure_logged_ = false;
};

} // namespace obs_camera_plugin::send
