/*
 * Passes log lines through the source's budget before write_log, putting the count of lines left
 * out into the next one written.
 */
#include "core/host.hpp"

#include "base/lib.hpp"

namespace obs_camera_plugin {

void Host::log(int level, std::string_view text) const {
    // Only errors are admitted by their text, since a repeated one is held back.
    auto admitted =
        level == log_error ? log_budget_.admit_error(text, now_us()) : log_budget_.admit(now_us());
    if (!admitted.write) {
        return;
    }
    write_log(level, with_left_out(text, admitted.left_out));
}

void Host::report_left_out(const std::string& subject) const {
    if (auto count = log_budget_.take_left_out(); count != 0) {
        write_log(log_info, left_out_line(subject, count));
    }
}

} // namespace obs_camera_plugin
