/*
 * Makes a uniquely named folder and removes it with its contents when its owner goes. When mkdtemp
 * fails, the path stays empty and failure_ says why; a moved-from object has an empty path too, so
 * the destructor leaves both alone.
 */
#include "sim_common/temp_folder.hpp"

#include <cerrno>
#include <cstring>
#include <stdlib.h>
#include <system_error>
#include <utility>

namespace sim_common {

namespace fs = std::filesystem;

TempFolder::TempFolder(std::string_view prefix, fs::path parent) {
    if (parent.empty()) {
        std::error_code no_temporary_folder;
        parent = fs::temp_directory_path(no_temporary_folder);
        if (no_temporary_folder) {
            parent = "/tmp";
        }
    }
    // mkdtemp writes the chosen name over the X's, so it needs a string of its own to change.
    std::string pattern = (parent / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        failure_ = "cannot make a folder in " + parent.string() + ": " + std::strerror(errno);
        return;
    }
    path_ = pattern;
}

TempFolder::TempFolder(TempFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})), failure_(std::move(other.failure_)),
      keep_(other.keep_) {}

TempFolder::~TempFolder() {
    if (path_.empty() || keep_) {
        return;
    }
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

} // namespace sim_common
