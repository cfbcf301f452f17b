// The process-wide, once-only direct service.
#include "direct/process_wide.hpp"

#include "base/lib.hpp"
#include "base/log_budget.hpp"
#include "dnssd/avahi_client.hpp"
#include "dnssd/phone_browse.hpp"

#include <chrono>
#include <condition_variable>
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

// How long a caller waits for another one that is making the service; making
// it touches only the small identity file, so this is never reached unless
// the file system hangs.
constexpr auto MAKING_WAIT = std::chrono::seconds(5);

std::condition_variable& service_made() {
    static std::condition_variable made;
    return made;
}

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
    std::function<std::optional<Direct>()> factory;
    {
        auto the = process_wide_direct().lock();
        the.wait_for(service_made(), MAKING_WAIT,
                     [](const ProcessWideDirect& now) { return !now.creating; });
        if (the->initialised) {
            return the->service;
        }
        if (the->creating) {
            // Still being made: direct phones are absent for this caller.
            return std::nullopt;
        }
        the->creating = true;
        factory = the->factory;
    }
    std::optional<Direct> service;
    try {
        service = factory ? factory() : create_default();
    } catch (...) {
        // Out of memory while making it: the next caller tries again rather
        // than waiting on a maker that is gone.
        process_wide_direct().with([](ProcessWideDirect& the) { the.creating = false; });
        service_made().notify_all();
        throw;
    }
    const bool stop_now = process_wide_direct().with([&](ProcessWideDirect& the) {
        the.creating = false;
        the.initialised = true;
        the.service = service;
        return std::exchange(the.stop_when_made, false);
    });
    service_made().notify_all();
    if (stop_now && service) {
        service->stop();
    }
    return service;
}

void stop_direct() {
    std::optional<Direct> service = process_wide_direct().with([](ProcessWideDirect& the) {
        if (the.creating) {
            the.stop_when_made = true;
        }
        return the.initialised ? the.service : std::nullopt;
    });
    if (service) {
        service->stop();
    }
}

} // namespace obs_camera_plugin::direct
