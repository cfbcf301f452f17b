// A scripted replay clip as the command line describes it.
#pragma once

#include "media_gen/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hub_sim {

// Each fault breaks one rule a viewer checks of a clip's frames, and only that one.
enum class ClipFault {
    none,
    gap,      // the frame after the from frame is left out: seqs jump by 2
    order,    // the frame after the from frame carries the from frame's capture time
    after,    // one more frame, captured after to_us, follows the last
    no_from,  // from_us is one microsecond after the from frame's capture time
    oversize, // filler takes the clip's frame data past MAX_CLIP_BYTES
};

// The most frame data a viewer takes for one clip.
inline constexpr std::uint64_t MAX_CLIP_BYTES = 48ull << 20;
// The most filler a clip's pad= adds to each frame.
inline constexpr std::uint32_t MAX_PAD_BYTES = 4u << 20;
// The least filler: a 4-byte length, an HEVC unit header and the stop byte.
inline constexpr std::uint32_t MIN_PAD_BYTES = 8;

struct ClipSetup {
    std::string camera;
    std::uint32_t from = 0; // picture indices of the camera's loop
    std::uint32_t to = 0;
    std::uint8_t speed = 100;
    // None: the clip's position in the script, from 1.
    std::optional<std::uint32_t> task = std::nullopt;
    bool play = true;
    // How long after its last step the clip stops waiting for the viewer.
    std::optional<double> cut_seconds = std::nullopt;
    bool end = false;
    ClipFault fault = ClipFault::none;
    std::uint32_t pad = 0; // filler bytes appended to each frame, length prefix included
    friend bool operator==(const ClipSetup&, const ClipSetup&) = default;
};

// "camera=ID,from=I,to=J[,speed=P][,task=N][,play=0|1][,cut=S][,end=0|1]
// [,fault=gap|order|after|no-from|oversize][,pad=BYTES]". Checks what it can
// without the loop: from <= to, a fault that needs a frame after from has one.
media_gen::Result<ClipSetup> parse_clip(std::string_view text);

std::string_view fault_name(ClipFault fault);

} // namespace hub_sim
