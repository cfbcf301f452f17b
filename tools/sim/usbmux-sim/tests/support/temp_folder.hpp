// A private folder under /tmp for a test's socket and named pipe, removed
// with everything in it when the object goes.
#pragma once

#include <filesystem>
#include <string>

namespace usbmux_sim::testing {

class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    bool made() const { return !path_.empty(); }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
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
