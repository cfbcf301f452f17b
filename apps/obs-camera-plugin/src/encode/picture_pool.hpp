// The pictures on their way from the capture side (the graphics thread, which
// writes a converted picture into a free slot) to the video encoder (which
// reads it and gives the slot back). A fixed number of 1920x1080 NV12
// buffers, allocated once, so capture never allocates and never waits.
#pragma once

#include "base/result.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace obs_camera_plugin::encode {

inline constexpr std::uint32_t PICTURE_WIDTH = 1920;
inline constexpr std::uint32_t PICTURE_HEIGHT = 1080;

// A slot's picture: NV12, 8-bit, limited range, BT.709 (a luma plane, then
// one half-height plane of interleaved Cb/Cr).
struct PicturePlanes {
    std::array<std::uint8_t*, 2> data{};
    std::array<std::size_t, 2> strides{}; // bytes per row of each plane
    std::uint32_t width = PICTURE_WIDTH;
    std::uint32_t height = PICTURE_HEIGHT;
};

// Safe from any thread: take, give_back and the slots' busy flags are atomic.
// A slot's planes belong to whoever took it until it is given back.
class PicturePool {
  public:
    struct Slots; // the platform's buffers

    static constexpr std::size_t SLOT_COUNT = 5;

    // Errors: "no picture memory ({status})".
    static Result<PicturePool> create();

    PicturePool(PicturePool&&) noexcept;
    PicturePool& operator=(PicturePool&&) noexcept;
    ~PicturePool();

    // The first free slot (0 first), now busy; none when all are busy. A slot
    // whose memory an encoder still references is not free even when given
    // back.
    std::optional<std::size_t> take();
    // Marks a taken slot free again.
    void give_back(std::size_t slot);
    // The planes of a slot (slot < SLOT_COUNT).
    PicturePlanes planes(std::size_t slot) const;
    // Unique among the pools of this process (the first is 1), so that a slot
    // number sent across threads can be checked against the pool it came from.
    std::uint64_t generation() const;

    // The buffers themselves, for the platform's encoder.
    Slots& slots() { return *slots_; }

  private:
    explicit PicturePool(std::unique_ptr<Slots> slots);

    std::unique_ptr<Slots> slots_;
};

} // namespace obs_camera_plugin::encode
