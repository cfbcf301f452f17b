// Plugging and unplugging the simulated phones: "plug ID" and "unplug ID"
// lines, "announce ID SERIAL" (a phone plugged in is reported attached once
// more, now with that serial, as a daemon does when a device's properties
// change) and "hang-up" (every Listen connection is ended, as when the daemon
// restarts), read from standard input or a named pipe as they come.
#pragma once

#include "media_gen/result.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace usbmux_sim {

using media_gen::Result;

struct Command {
    enum class Kind { plug, unplug, announce, hang_up };
    Kind kind = Kind::plug;
    std::uint64_t device = 0; // 0 for hang_up
    std::string serial;       // announce only

    friend bool operator==(const Command&, const Command&) = default;
};

// "plug 7", "unplug 7", "announce 7 SERIAL" or "hang-up"; surrounding white
// space is ignored.
Result<Command> parse_command(std::string_view line);

// Lines from a descriptor, a poll at a time, so that the reader can look at a
// stop flag in between.
class CommandLines {
  public:
    // `owned`: the descriptor is closed with the reader.
    CommandLines(int fd, bool owned) : fd_(fd), owned_(owned) {}
    // Opens a named pipe (or any file) for reading; a pipe is opened for
    // writing too, so that it never reads as ended while nobody writes.
    static Result<CommandLines> open(const std::string& path);
    CommandLines(CommandLines&& other) noexcept;
    CommandLines& operator=(CommandLines&&) = delete;
    CommandLines(const CommandLines&) = delete;
    CommandLines& operator=(const CommandLines&) = delete;
    ~CommandLines();

    // The whole lines that came within `wait`; none once the input has ended.
    std::vector<std::string> next(std::chrono::milliseconds wait);
    bool ended() const { return fd_ < 0; }

  private:
    int fd_;
    bool owned_;
    std::string pending_;
};

} // namespace usbmux_sim
