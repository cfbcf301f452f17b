// A private folder under the system's temporary folder, removed with
// everything in it when the object goes, even after a test took away its
// permissions.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace obs_camera_plugin::testing {

class TempFolder {
  public:
    // `prefix` starts the folder's name.
    explicit TempFolder(std::string_view prefix = "brannovale-test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    bool made() const { return !path_.empty(); }
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

} // namespace obs_camera_plugin::testing
