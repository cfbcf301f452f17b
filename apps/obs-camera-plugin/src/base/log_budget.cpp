/*
 * Holds log lines to a rate with a token bucket: a written line spends a token, and passing time
 * earns tokens back up to the burst. Errors pass a repeat check first and then draw on the same
 * tokens as other lines. Refused lines go into one count, which the next written line or
 * take_left_out hands over and sets to zero, so none is reported twice.
 */
#include "base/log_budget.hpp"

#include "camera_protocol/clock.hpp"

#include <algorithm>
#include <memory>
#include <utility>

namespace obs_camera_plugin {

LogBudget::Admission LogBudget::admit(std::uint64_t now_us) {
    std::lock_guard guard(budget_lock_);
    return admit_locked(now_us);
}

LogBudget::Admission LogBudget::admit_error(std::string_view text, std::uint64_t now_us) {
    std::lock_guard guard(budget_lock_);
    auto written = std::find_if(errors_.begin(), errors_.end(),
                                [&](const WrittenError& error) { return error.text == text; });
    // A repeat is counted but spends no token. An error written at 5 s is held back until 65 s.
    if (written != errors_.end() && now_us < written->written_us + REPEAT_EVERY_US) {
        ++left_out_;
        return {};
    }
    Admission admitted = admit_locked(now_us);
    // Only a written error is remembered, so one that the rate refused is not taken for a repeat
    // next time.
    if (admitted.write) {
        if (written != errors_.end()) {
            written->written_us = now_us;
        } else if (errors_.size() < REMEMBERED_ERRORS) {
            errors_.push_back(WrittenError{std::string(text), now_us});
        }
    }
    return admitted;
}

LogBudget::Admission LogBudget::admit_locked(std::uint64_t now_us) {
    // The first call starts the clock. A time before the mark resets it, since the unsigned
    // subtraction below would wrap and fill the bucket.
    if (!refilled_us_ || now_us < *refilled_us_) {
        refilled_us_ = now_us;
    }
    const std::uint64_t earned = (now_us - *refilled_us_) / LINE_EVERY_US;
    if (earned > 0) {
        // The mark moves by whole intervals only: 500'000 us earn 2 tokens and move it by 400'000,
        // and the other 100'000 count towards the next token.
        tokens_ = std::min(BURST, tokens_ + earned);
        *refilled_us_ += earned * LINE_EVERY_US;
    }
    if (tokens_ == 0) {
        ++left_out_;
        return {};
    }
    --tokens_;
    return {true, std::exchange(left_out_, 0)};
}

std::uint64_t LogBudget::take_left_out() {
    std::lock_guard guard(budget_lock_);
    errors_.clear();
    return std::exchange(left_out_, 0);
}

std::string left_out_line(const std::string& subject, std::uint64_t count) {
    std::string line =
        std::to_string(count) + (count == 1 ? " log line was" : " log lines were") + " left out";
    return subject.empty() ? line : subject + ": " + line;
}

std::string with_left_out(std::string_view text, std::uint64_t left_out) {
    if (left_out == 0) {
        return std::string(text);
    }
    return std::string(text) + " (" + left_out_line({}, left_out) + " before it)";
}

std::function<void(const std::string&)>
within_budget(std::function<void(const std::string&)> write) {
    // std::function needs a copyable callable and LogBudget holds a mutex, hence the shared
    // pointer; copies of the function share one budget.
    return [budget = std::make_shared<LogBudget>(),
            write = std::move(write)](const std::string& text) {
        auto admitted = budget->admit(camera_protocol::now_us());
        if (admitted.write) {
            write(with_left_out(text, admitted.left_out));
        }
    };
}

} // namespace obs_camera_plugin
