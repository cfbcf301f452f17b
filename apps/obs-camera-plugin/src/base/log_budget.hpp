// How many lines one source may write to the log: a few a second, with a
// short burst, so that a peer repeating a fault cannot fill OBS's log; and an
// error it repeats is written once per connection attempt. The lines left out
// are counted and reported as one line.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obs_camera_plugin {

class LogBudget {
  public:
    // Lines written at once before the rate applies, and the rate after.
    // A replay clip logs about six lines, a clip that fails two, and hubs
    // send clips a second or more apart: the burst covers a few of them.
    static constexpr std::uint64_t BURST = 30;
    static constexpr std::uint64_t LINE_EVERY_US = 200'000;
    // A repeated error is written again, with the count of the lines left
    // out, at most this often while its attempt lasts.
    static constexpr std::uint64_t REPEAT_EVERY_US = 60'000'000;
    // The distinct errors of one attempt that are remembered; further ones
    // are only held to the rate.
    static constexpr std::size_t REMEMBERED_ERRORS = 16;

    struct Admission {
        bool write = false;
        // Lines left out before this one and not reported yet; reported with
        // this line when it is written.
        std::uint64_t left_out = 0;
    };

    // Whether a line that comes at `now_us` is written.
    Admission admit(std::uint64_t now_us);
    // The same for an error line: one already written in this attempt is
    // left out, unless REPEAT_EVERY_US have passed since it was.
    Admission admit_error(std::string_view text, std::uint64_t now_us);
    // The lines left out since the last report, now reported. It ends the
    // attempt: the next one writes its errors afresh.
    std::uint64_t take_left_out();

  private:
    struct WrittenError {
        std::string text;
        std::uint64_t written_us = 0;
    };

    // Under budget_lock_.
    Admission admit_locked(std::uint64_t now_us);

    std::mutex budget_lock_;
    std::uint64_t tokens_ = BURST;
    std::optional<std::uint64_t> refilled_us_;
    std::uint64_t left_out_ = 0;
    std::vector<WrittenError> errors_; // this attempt's, at most REMEMBERED_ERRORS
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
