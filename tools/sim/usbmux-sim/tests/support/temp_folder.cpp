#include "temp_folder.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace usbmux_sim::testing {

CommandPipe::CommandPipe(std::string path) : path_(std::move(path)) {
    // Open for reading too, so that opening does not wait for a reader.
    if (::mkfifo(path_.c_str(), 0600) == 0) {
        fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    }
}

CommandPipe::~CommandPipe() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool CommandPipe::send(const std::string& line) const {
    const std::string whole = line + "\n";
    return fd_ >= 0 &&
           ::write(fd_, whole.data(), whole.size()) == static_cast<ssize_t>(whole.size());
}

} // namespace usbmux_sim::testing
