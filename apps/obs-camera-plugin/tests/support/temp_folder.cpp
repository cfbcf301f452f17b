/*
 * Makes a uniquely named folder with mkdtemp, keeps an empty path if that fails, and on
 * destruction gives the owner full rights on the folder again before removing the tree.
 */
#include "temp_folder.hpp"

#include <stdlib.h>
#include <system_error>

namespace obs_camera_plugin::testing {

namespace fs = std::filesystem;

TempFolder::TempFolder(std::string_view prefix) {
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp writes the final name over the X's in place, so the pattern must be a writable
    // string.
    if (::mkdtemp(pattern.data()) != nullptr) {
        path_ = pattern;
    }
}

TempFolder::~TempFolder() {
    if (path_.empty()) {
        return;
    }
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

} // namespace obs_camera_plugin::testing
