// What the engine needs from the application that shows its sources. The OBS
// glue implements it for each source; unit tests use a recording fake. The
// engine reaches OBS through nothing else.
#pragma once

#include "base/log_budget.hpp"
#include "decode/decoder.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace obs_camera_plugin {

// Interleaved float samples and where they go on the host's time line.
struct SoundBlock {
    std::span<const float> samples;
    std::uint32_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint64_t timestamp_ns = 0;
};

class Host {
  public:
    virtual ~Host() = default;

    // The host's clock in microseconds: the clock of its rendered frames.
    virtual std::uint64_t now_us() const = 0;
    // One line in the host's log, at `log_error` or `log_info`, within the
    // source's log budget: lines beyond it are counted, not written, and the
    // next line written says how many were left out. An error already
    // written in this attempt is counted too, and written again at most once
    // a minute.
    void log(int level, std::string_view text) const;
    // Writes how many lines were left out since the last line written, if
    // any, as a line about `subject`; the end of a connection attempt, after
    // which errors are written afresh.
    void report_left_out(const std::string& subject) const;

    // Shows a decoded picture with the given timestamp; false when its layout
    // cannot be shown. The picture's planes are read before the call returns.
    virtual bool show(const decode::Image& picture, std::uint64_t timestamp_ns) = 0;
    // Shows nothing.
    virtual void blank() = 0;
    // Plays sound; the samples are read before the call returns.
    virtual void play(const SoundBlock& sound) = 0;
    // Has an open properties view of the source rebuilt.
    virtual void refresh_view() = 0;

  protected:
    // Writes one line to the host's log.
    virtual void write_log(int level, std::string_view text) const = 0;

  private:
    mutable LogBudget log_budget_;
};

} // namespace obs_camera_plugin
