// Sound in step with pictures: the synthetic camera flashes one picture a
// second and starts a tone burst at that picture's capture time. The flash is
// found in OBS's program output, the burst in OBS's program sound (the mix an
// output encodes, on OBS's clock) and in the sound OBS takes from the source
// (an audio capture callback, on the timestamps the source gave it), and the
// offsets between them are measured flash by flash.
#pragma once

#include "core.hpp"
#include "output_watch.hpp"
#include "simulator_process.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct obs_source;
struct audio_data;

namespace playback_bench {

// The starts of tone bursts in a source's sound (or, for no source, in OBS's
// program sound, the first mix): the first sample above a threshold after a
// quiet stretch. Detached when destroyed.
class BurstWatch {
  public:
    explicit BurstWatch(obs_source* source);
    ~BurstWatch();
    BurstWatch(const BurstWatch&) = delete;
    BurstWatch& operator=(const BurstWatch&) = delete;

    // Starts keeping onsets (dropping any kept before); hands them over.
    void start();
    std::vector<std::uint64_t> take(); // microseconds
    std::uint64_t blocks() const;      // sound blocks seen since made

  private:
    static void on_audio(void* param, obs_source* source, const audio_data* audio, bool muted);
    static void on_mix(void* param, std::size_t mix, audio_data* audio);
    void handle(const audio_data& audio);

    obs_source* source_;
    std::uint32_t rate_;
    mutable std::mutex lock_;
    bool keeping_ = false;
    std::uint64_t quiet_ = 0; // samples under the threshold in a row
    std::uint64_t blocks_ = 0;
    std::vector<std::uint64_t> onsets_;
};

// First output frames of each flash: a flash frame after a frame that was
// seen, adjacent, and not a flash.
std::vector<std::uint64_t> flash_starts(const std::vector<OutputFrame>& frames,
                                        std::uint64_t interval_us);

// Burst − flash offsets for one sound.
struct Offsets {
    std::size_t flashes = 0;
    std::size_t bursts = 0;
    std::vector<double> offsets_ms; // one per matched flash
    std::optional<double> median_ms;
    std::optional<double> p95_abs_ms; // of the offsets' size
};

struct SyncFigures {
    std::string way;
    Offsets program; // OBS's program sound
    Offsets source;  // the source's own sound, on the timestamps it gave OBS
    double frame_interval_ms = 0;
    double window_s = 0;
    std::string load_before;
    std::string load_after;
    std::uint64_t obs_lagged = 0;
    std::uint64_t obs_frames = 0;
};

// Each flash matched to the burst nearest it, within half a second.
Offsets match_bursts(const std::vector<std::uint64_t>& flashes,
                     const std::vector<std::uint64_t>& bursts);

// `source` (already in the program scene) for `window_s` after `warmup_s`.
Result<SyncFigures> measure_sync(obs_source* source, const std::string& way, OutputWatch& output,
                                 double warmup_s, double window_s);

std::string sync_line(const SyncFigures& figures);

} // namespace playback_bench
