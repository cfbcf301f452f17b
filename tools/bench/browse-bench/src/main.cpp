// browse-bench [avahi|bus] [limit seconds]: freezes the private avahi-daemon
// (or the bus it is reached through), then times the browse's first call
// (what the first camera properties view waits for) and its drop (what a
// module unload waits for). A step still running after the limit is
// reported as such and the program ends without waiting for it.
#include "dnssd/avahi_client.hpp"
#include "dnssd/phone_browse.hpp"
#include "dnssd_sim/daemons.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Runs `step` on a thread of its own; its milliseconds, or none after `limit`.
template <class Step> std::optional<long long> timed(Step step, std::chrono::seconds limit) {
    auto done = std::make_shared<std::promise<long long>>();
    auto result = done->get_future();
    std::thread([step, done]() mutable {
        const auto began = Clock::now();
        step();
        done->set_value(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count());
    }).detach();
    if (result.wait_for(limit) != std::future_status::ready) {
        return std::nullopt;
    }
    return result.get();
}

void report(const char* what, std::optional<long long> ms, std::chrono::seconds limit) {
    if (ms) {
        std::printf("%s: %lld ms\n", what, *ms);
    } else {
        std::printf("%s: still waiting after %lld s\n", what,
                    static_cast<long long>(limit.count()));
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    const std::string frozen = argc > 1 ? argv[1] : "avahi";
    const std::chrono::seconds limit(argc > 2 ? std::atoi(argv[2]) : 60);
    if (auto reason = dnssd_sim::unavailable()) {
        std::fprintf(stderr, "browse-bench: %s\n", reason->c_str());
        return 2;
    }
    std::string error;
    auto daemons = dnssd_sim::Daemons::start(&error);
    if (!daemons) {
        std::fprintf(stderr, "browse-bench: %s\n", error.c_str());
        return 2;
    }
    if (frozen == "bus") {
        (*daemons)->freeze_bus(true);
    } else {
        (*daemons)->freeze_avahi(true);
    }
    std::printf("frozen: %s\n", frozen.c_str());
    auto browse = std::make_shared<obs_camera_plugin::dnssd::BrowseFn>(
        obs_camera_plugin::dnssd::phone_browse(obs_camera_plugin::dnssd::open_avahi, {}, {}));
    auto first = timed([browse] { (void)(*browse)(); }, limit);
    report("first call", first, limit);
    if (!first) {
        daemons->reset(); // thawed and ended, so that none is left behind
        std::_Exit(1);
    }
    auto dropped = timed([browse]() mutable { *browse = nullptr; }, limit);
    report("drop", dropped, limit);
    if (!dropped) {
        daemons->reset();
        std::_Exit(1);
    }
    (*daemons)->freeze_avahi(false);
    (*daemons)->freeze_bus(false);
    return 0;
}
