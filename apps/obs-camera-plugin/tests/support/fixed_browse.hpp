// A browse callable for the direct service that returns the list a test
// sets, and counts how often it was asked.
#pragma once

#include "direct/direct.hpp"

#include <mutex>
#include <vector>

namespace obs_camera_plugin::testing {

class FixedBrowse {
  public:
    FixedBrowse() = default;
    FixedBrowse(const FixedBrowse&) = delete;
    FixedBrowse& operator=(const FixedBrowse&) = delete;

    // The object must outlive the callable.
    direct::BrowseFn fn();
    void set(std::vector<direct::BrowsedPhone> list);
    int calls() const;

  private:
    mutable std::mutex list_lock_;
    std::vector<direct::BrowsedPhone> list_;
    int calls_ = 0;
};

} // namespace obs_camera_plugin::testing
