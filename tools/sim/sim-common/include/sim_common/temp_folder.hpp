// A private folder for sockets, named pipes, configurations and logs, removed
// with everything in it when the object goes (even after a test took away its
// permissions), unless it is to be kept.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace sim_common {

class TempFolder {
  public:
    // Makes `parent`/`prefix`-XXXXXX; `parent` empty: the system's temporary
    // folder. made() says whether it could; failure() says why not.
    explicit TempFolder(std::string_view prefix, std::filesystem::path parent = {});
    ~TempFolder();
    TempFolder(TempFolder&& other) noexcept;
    TempFolder& operator=(TempFolder&&) = delete;
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    bool made() const { return !path_.empty(); }
    const std::string& failure() const { return failure_; }
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    // Leaves the folder and what is in it in place when this object goes.
    void keep() { keep_ = true; }

  private:
    std::filesystem::path path_;
    std::string failure_;
    bool keep_ = false;
};

} // namespace sim_common
