// An owning handle for libavutil's sample FIFO, which gathers the host's
// blocks into the encoder's fixed-size frames.
#pragma once

extern "C" {
#include <libavutil/audio_fifo.h>
}

#include <memory>

namespace obs_camera_plugin::encode::libavcodec {

struct AudioFifoFree {
    void operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }
};
using AudioFifoPtr = std::unique_ptr<AVAudioFifo, AudioFifoFree>;

} // namespace obs_camera_plugin::encode::libavcodec
