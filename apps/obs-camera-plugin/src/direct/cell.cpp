// The process-wide, once-only direct service.
#include "direct/cell.hpp"

#include "lib.hpp"

#include <mutex>
#include <utility>

namespace obs_camera_plugin::direct {
namespace {

std::optional<Direct> create_default() {
    // The browse is not part of this build yet: no phones are found
    // on the network.
    BonjourFn bonjour = [] { return std::vector<Found>{}; };
    LogFn info = [](const std::string& text) { obs_camera_plugin::log(log_info, text); };
    return create_service(config_dir(), computer_name(), std::move(bonjour), cable_open(),
                          std::move(info),
                          [](const std::string& text) { obs_camera_plugin::log(log_error, text); });
}

} // namespace

DirectCell& direct_cell() {
    // Built on the first call; the language makes that safe when several threads call at once.
    static DirectCell instance;
    return instance;
}

std::optional<Direct> direct_service() {
    DirectCell& the = direct_cell();
    std::lock_guard guard(the.lock);
    if (!the.initialised) {
        // Set before the creation, so that a failed one is not tried again: later calls return the
        // same empty result. The lock is held throughout, so a second caller waits for the first
        // to finish.
        the.initialised = true;
        the.service = the.factory ? the.factory() : create_default();
    }
    return the.service;
}

void stop_direct() {
    std::optional<Direct> service;
    {
        DirectCell& the = direct_cell();
        std::lock_guard guard(the.lock);
        if (!the.initialised) {
            return;
        }
        // The copy shares the same service, so stopping can happen after the lock is released and
        // does not hold up direct_service meanwhile. The cell keeps its service, and later callers
        // get the stopped one.
        service = the.service;
    }
    if (service) {
        service->stop();
    }
}

} // namespace obs_camera_plugin::direct
