// Which video frames may be decoded: a delta picture only decodes on top of
// the picture just before it, so after a gap in the sequence, a new epoch, a
// new configuration or a decoding failure, frames wait for the next key frame.
#pragma once

#include <cstdint>

namespace obs_camera_plugin::camera {

class KeyFrameGate {
  public:
    // Whether the frame is to be decoded; every frame counts as seen.
    bool admit(std::uint32_t epoch, std::uint32_t seq, bool key_frame) {
        bool in_sequence =
            have_last_ && epoch == last_epoch_ && seq == last_seq_ + 1 && !need_key_frame_;
        bool decode = in_sequence || key_frame;
        if (!in_sequence) {
            need_key_frame_ = !key_frame;
        }
        have_last_ = true;
        last_epoch_ = epoch;
        last_seq_ = seq;
        return decode;
    }

    // The decoder starts over or lost its reference: wait for a key frame.
    void restart() { need_key_frame_ = true; }

  private:
    bool have_last_ = false;
    std::uint32_t last_epoch_ = 0;
    std::uint32_t last_seq_ = 0;
    bool need_key_frame_ = true;
};

} // namespace obs_camera_plugin::camera
