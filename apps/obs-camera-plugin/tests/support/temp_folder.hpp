// The simulators' private temporary folder under the system's temporary
// folder, named for the module's tests unless a test names it.
#pragma once

#include "sim_common/temp_folder.hpp"

#include <string_view>

namespace obs_camera_plugin::testing {

class TempFolder : public sim_common::TempFolder {
  public:
    // `prefix` starts the folder's name.
    explicit TempFolder(std::string_view prefix = "brannovale-test")
        : sim_common::TempFolder(prefix) {}
};

} // namespace obs_camera_plugin::testing
