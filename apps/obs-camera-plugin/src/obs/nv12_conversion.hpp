// Converting the sent frame to NV12 on the GPU with libobs's own conversion
// effect, as OBS converts its output for encoders: the frame's luma into a
// full-size one-channel target and its chroma into a half-size two-channel
// one, so that only 1.5 bytes a pixel are read back and the CPU does no
// colour pass. BT.709, limited range.
#pragma once

#include <cstdint>
#include <obs.h>

namespace obs_camera_plugin::send {

// Graphics thread only.
class Nv12Conversion {
  public:
    Nv12Conversion() = default;
    Nv12Conversion(const Nv12Conversion&) = delete;
    Nv12Conversion& operator=(const Nv12Conversion&) = delete;

    // Loads the effect and makes the targets for `width` x `height` (even);
    // false when this OBS cannot (the caller then converts on the CPU).
    bool make(std::uint32_t width, std::uint32_t height);
    // Converts `frame` into the luma and chroma targets.
    void convert(gs_texture_t* frame);
    gs_texture_t* luma() const { return luma_; }
    gs_texture_t* chroma() const { return chroma_; }
    // Inside obs_enter_graphics; its owner calls it before it goes.
    void free_gpu();

  private:
    gs_effect_t* effect_ = nullptr;
    gs_texture_t* luma_ = nullptr;
    gs_texture_t* chroma_ = nullptr;
    std::uint32_t width_ = 0;
};

} // namespace obs_camera_plugin::send
