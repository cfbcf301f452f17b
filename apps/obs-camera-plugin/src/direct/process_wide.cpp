// The process-wide, once-only direct service.
#include "direct/process_wide.hpp"

#include "base/lib.hpp"
#include "base/log_budget.hpp"
#include "dnssd/avahi_client.hpp"
#include "dnssd/phone_browse.hpp"

#include <memory>
#include <mutex>
#include <utility>

namespace obs_camera_plugin::direct {
namespace {

// Where the browse reports that its list changed: the service, once it is
// built (the browse is built before it).
struct ChangeSlot {
    Guarded<std::function<void()>> notify;

    void call() {
        std::function<void()> now =
            notify.with([](const std::function<void()>& current) { return current; });
        if (now) {
            now();
        }
    }
};

std::optional<Direct> create_default() {
    auto slot = std::make_shared<ChangeSlot>();
    // A multiplexer or phone repeating itself cannot fill the log.
    LogFn info =
        within_budget([](const std::string& text) { obs_camera_plugin::log(log_info, text); });
    BrowseFn browse_fn = dnssd::phone_browse(dnssd::open_avahi, info, [slot] { slot->call(); });
    auto service = create_service(
        config_dir(), computer_name(), std::move(browse_fn), cable_open(), std::move(info),
        [](const std::string& text) { obs_camera_plugin::log(log_error, text); });
    if (service) {
        slot->notify.with(
            [&](std::function<void()>& notify) { notify = service->found_changed_fn(); });
    }
    return service;
}

} // namespace

Guarded<ProcessWideDirect>& process_wide_direct() {
    static Guarded<ProcessWideDirect> instance;
    return instance;
}

std::optional<Direct> direct_service() {
    return process_wide_direct().with([](ProcessWideDirect& the) {
        if (!the.initialised) {
            the.initialised = true;
            the.service = the.factory ? the.factory() : create_default();
        }
        return the.service;
    });
}

void stop_direct() {
    std::optional<Direct> service = process_wide_direct().with(
        [](const ProcessWideDirect& the) { return the.initialised ? the.service : std::nullopt; });
    if (service) {
        service->stop();
    }
}

} // namespace obs_camera_plugin::direct
