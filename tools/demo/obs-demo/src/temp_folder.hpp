// A private folder for OBS's configuration, the capture log and the
// multiplexer's socket, removed at the end.
#pragma once

#include "media_gen/result.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

namespace obs_demo {

// Owns a newly made folder under /tmp and deletes it with all its contents when the object ends;
// it can be moved but not copied, so one object does the deleting.
class TempFolder {
  public:
    static media_gen::Result<TempFolder> create() {
        char pattern[] = "/tmp/obs-demo-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            return media_gen::failure(std::string("cannot make a folder in /tmp: ") +
                                      std::strerror(errno));
        }
        return TempFolder(pattern);
    }
    // Empties the other path explicitly, since an empty path is what tells the destructor to
    // delete nothing.
    TempFolder(TempFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    TempFolder& operator=(TempFolder&&) = delete;
    ~TempFolder() {
        if (!path_.empty()) {
            std::error_code ignored;
            // The error code form does not throw for file system errors, which matters in a
            // destructor.
            std::filesystem::remove_all(path_, ignored);
        }
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    explicit TempFolder(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

} // namespace obs_demo
