// For the direct service's tests only: what the service keeps to itself,
// and hooks into the process-wide service. Product code does not include it.
#pragma once

#include "direct/direct.hpp"
#include "direct/feed.hpp"
#include "direct/process_wide.hpp"
#include "direct/service.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace obs_camera_plugin::direct {

struct ServiceAccess {
    static Service& service(const Direct& direct) { return *direct.service_; }
    static const std::shared_ptr<Feed>& feed(const Subscription& subscription) {
        return subscription.feed_;
    }
    static std::size_t thread_count(Service& service) { return service.attempts_.size(); }
    static bool following_cable(Service& service) {
        std::lock_guard guard(service.lock_);
        return service.cable_thread_.joinable();
    }
    static std::shared_ptr<Feed> feed(Service& service, const std::string& id) {
        std::lock_guard guard(service.lock_);
        auto entry = service.feeds_.find(id);
        return entry == service.feeds_.end() ? nullptr : entry->second;
    }
    static std::optional<std::string> last_logged(Service& service, const std::string& id) {
        std::lock_guard guard(service.lock_);
        auto entry = service.last_logged_.find(id);
        if (entry == service.last_logged_.end()) {
            return std::nullopt;
        }
        return entry->second;
    }
};

namespace for_tests {

// The service behind a `Direct`.
inline Service& service(const Direct& direct) {
    return ServiceAccess::service(direct);
}
// The feed a subscription holds.
inline const std::shared_ptr<Feed>& feed(const Subscription& subscription) {
    return ServiceAccess::feed(subscription);
}
// The number of attempt threads not yet joined.
inline std::size_t thread_count(const Direct& direct) {
    return ServiceAccess::thread_count(service(direct));
}
// Whether the cable follower's thread runs.
inline bool following_cable(const Direct& direct) {
    return ServiceAccess::following_cable(service(direct));
}
// The feed the service has for an id.
inline std::shared_ptr<Feed> feed(const Direct& direct, const std::string& id) {
    return ServiceAccess::feed(service(direct), id);
}
// The last outcome line logged for an id.
inline std::optional<std::string> last_logged(const Direct& direct, const std::string& id) {
    return ServiceAccess::last_logged(service(direct), id);
}

using DirectFactory = std::function<std::optional<Direct>()>;

// Whether the process-wide service has been initialised (created or installed).
// The factory replaces the default creation at the first use of the
// process-wide service; installing fills (or refills) it with a given service.
inline bool direct_initialised() {
    return process_wide_direct().with([](const ProcessWideDirect& the) { return the.initialised; });
}

inline void set_direct_factory(DirectFactory factory) {
    process_wide_direct().with([&](ProcessWideDirect& the) { the.factory = std::move(factory); });
}

inline void install_direct_for_tests(std::optional<Direct> service) {
    std::optional<Direct> previous = process_wide_direct().with([&](ProcessWideDirect& the) {
        the.initialised = true;
        return std::exchange(the.service, std::move(service));
    });
    // `previous` is released here, outside the lock.
}

// Back to never used: no service, no factory.
inline void forget_direct_for_tests() {
    ProcessWideDirect previous =
        process_wide_direct().with([](ProcessWideDirect& the) { return std::exchange(the, {}); });
    // `previous` is released here, outside the lock.
}

} // namespace for_tests
} // namespace obs_camera_plugin::direct
