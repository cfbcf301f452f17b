// A private folder under /tmp for a test's socket and named pipe, removed
// with everything in it when the object goes.
#pragma once

#include "sim_common/temp_folder.hpp"

#include <string>

namespace usbmux_sim::testing {

// Under /tmp, not the system's temporary folder: a Unix socket's path must
// stay short.
class TempFolder : public sim_common::TempFolder {
  public:
    TempFolder() : sim_common::TempFolder("usbmux-sim", "/tmp") {}
};

// A named pipe that a test writes command lines into.
class CommandPipe {
  public:
    explicit CommandPipe(std::string path);
    ~CommandPipe();
    CommandPipe(const CommandPipe&) = delete;
    CommandPipe& operator=(const CommandPipe&) = delete;

    const std::string& path() const { return path_; }
    // Writes the line and its line end; false when it could not.
    bool send(const std::string& line) const;

  private:
    std::string path_;
    int fd_ = -1;
};

} // namespace usbmux_sim::testing
