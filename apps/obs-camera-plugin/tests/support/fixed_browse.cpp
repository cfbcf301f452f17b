/*
 * Counts the call and copies the list under one lock, so a test can swap the list while another
 * thread is browsing.
 */
#include "fixed_browse.hpp"

#include <utility>

namespace obs_camera_plugin::testing {

direct::BrowseFn FixedBrowse::fn() {
    return [this] {
        std::lock_guard guard(list_lock_);
        ++calls_;
        return list_;
    };
}

void FixedBrowse::set(std::vector<direct::BrowsedPhone> list) {
    std::lock_guard guard(list_lock_);
    list_ = std::move(list);
}

int FixedBrowse::calls() const {
    std::lock_guard guard(list_lock_);
    return calls_;
}

} // namespace obs_camera_plugin::testing
