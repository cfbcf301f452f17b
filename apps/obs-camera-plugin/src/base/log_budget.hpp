// How many lines one source may write to the log: a few a second, with a
// short burst, so that a peer repeating a fault cannot fill OBS's log. The
// lines left out are counted and reported as one line.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace obs_camera_plugin {

class LogBudget {
  public:
    // Lines written at once before the rate applies, and the rate after.
    // A replay clip logs about six lines, a clip that fails two, and hubs
    // send clips a second or more apart: the burst covers a few of them.
    static constexpr std::uint64_t BURST = 30;
    static constexpr std::uint64_t LINE_EVERY_US = 200'000;

    struct Admission {
        bool write = false;
        // Lines left out before this one and not reported yet; reported with
        // this line when it is written.
        std::uint64_t left_out = 0;
    };

    // Whether a line that comes at `now_us` is written.
    Admission admit(std::uint64_t now_us);
    // The lines left out since the last report, now reported.
    std::uint64_t take_left_out();

  private:
    std::mutex budget_lock_;
    std::uint64_t tokens_ = BURST;
    std::optional<std::uint64_t> refilled_us_;
    std::uint64_t left_out_ = 0;
};

// "<N> log lines were left out", with the subject in front when there is one.
std::string left_out_line(const std::string& subject, std::uint64_t count);
// `text`, followed by how many lines were left out before it when any were.
std::string with_left_out(std::string_view text, std::uint64_t left_out);

// `write` within a budget of its own, on the monotonic clock: for a log
// that is not a source's (the direct service's).
std::function<void(const std::string&)>
within_budget(std::function<void(const std::string&)> write);

} // namespace obs_camera_plugin
