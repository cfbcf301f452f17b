/*
 * Turns text lines into commands and gathers those lines from a descriptor. parse_command takes a
 * line apart word by word and accepts it only if nothing is left over. CommandLines polls its
 * descriptor, keeps an unfinished line in pending_ between calls and hands out whole lines. An fd_
 * of -1 marks both an ended input and a moved-from reader, so next and the destructor check it
 * before they touch the descriptor.
 */
#include "commands.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace usbmux_sim {

using media_gen::failure;

Result<Command> parse_command(std::string_view line) {
    constexpr std::string_view WHITE_SPACE = " \t\r";
    // Takes the next word off the front of line, or gives an empty view once only white space is
    // left: " plug 7" yields "plug" and leaves " 7".
    auto word = [&]() {
        auto start = line.find_first_not_of(WHITE_SPACE);
        if (start == std::string_view::npos) {
            line = {};
            return std::string_view();
        }
        auto end = line.find_first_of(WHITE_SPACE, start);
        // For the last word end is npos; the count is then far too large, and substr cuts it to
        // what is left.
        std::string_view taken = line.substr(start, end - start);
        line = end == std::string_view::npos ? std::string_view() : line.substr(end);
        return taken;
    };
    // Copied before word() shortens line, so that a refusal quotes the whole input.
    const std::string text(line);
    const std::string refused =
        "\"" + text +
        "\" is not \"plug ID\" or \"unplug ID\", nor \"announce ID SERIAL\" or "
        "\"hang-up\"";
    std::string_view verb = word();
    if (verb == "hang-up") {
        if (!word().empty()) {
            return failure(refused);
        }
        return Command{Command::Kind::hang_up, 0, {}};
    }
    std::string_view device = word();
    Command command;
    if (verb == "plug") {
        command.kind = Command::Kind::plug;
    } else if (verb == "unplug") {
        command.kind = Command::Kind::unplug;
    } else if (verb == "announce") {
        command.kind = Command::Kind::announce;
    } else {
        return failure(refused);
    }
    auto [end, error] =
        std::from_chars(device.data(), device.data() + device.size(), command.device);
    // from_chars stops at the first character that is not a digit, so "7x" is caught only by
    // comparing end; a number too large for 64 bits sets error.
    if (device.empty() || error != std::errc() || end != device.data() + device.size()) {
        return failure(refused);
    }
    if (command.kind == Command::Kind::announce) {
        command.serial = std::string(word());
        if (command.serial.empty()) {
            return failure(refused);
        }
    }
    if (!word().empty()) {
        return failure(refused);
    }
    return command;
}

Result<CommandLines> CommandLines::open(const std::string& path) {
    struct stat status {};
    bool pipe = ::stat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
    int fd = ::open(path.c_str(), (pipe ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) {
        return failure("cannot read " + path + ": " + std::strerror(errno));
    }
    return CommandLines(fd, true);
}

// Leaving -1 behind keeps the moved-from reader from closing the descriptor that now belongs to
// this one.
CommandLines::CommandLines(CommandLines&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), owned_(other.owned_), pending_(std::move(other.pending_)) {
}

CommandLines::~CommandLines() {
    if (owned_ && fd_ >= 0) {
        ::close(fd_);
    }
}

std::vector<std::string> CommandLines::next(std::chrono::milliseconds wait) {
    std::vector<std::string> lines;
    if (fd_ < 0) {
        return lines;
    }
    pollfd waiting{fd_, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(wait.count())) <= 0) {
        return lines;
    }
    char chunk[512];
    ssize_t got = ::read(fd_, chunk, sizeof chunk);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
        return lines;
    }
    if (got <= 0) {
        // The end of the input: a last line without its line end still counts.
        if (!pending_.empty()) {
            lines.push_back(std::exchange(pending_, {}));
        }
        if (owned_) {
            ::close(fd_);
        }
        fd_ = -1;
        return lines;
    }
    pending_.append(chunk, static_cast<std::size_t>(got));
    // After "plug 7\nunpl" has been read, "plug 7" is handed out and "unpl" waits for the next
    // read.
    for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
        lines.push_back(pending_.substr(0, end));
        pending_.erase(0, end + 1);
    }
    return lines;
}

} // namespace usbmux_sim
