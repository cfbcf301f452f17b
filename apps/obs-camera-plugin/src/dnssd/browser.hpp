// A live list of the phones that announce a DNS-SD service on the network.
// One thread per browser ("camera-browse") makes every call of the DNS-SD
// client, applies its replies, and after every batch publishes the list that
// any thread copies with `found`. When the client fails (its daemon went
// away, say) the list is emptied and the client opened anew every 2000 ms.
#pragma once

#include "base/guarded.hpp"
#include "camera_protocol/io.hpp"
#include "camera_protocol/socket.hpp"
#include "dnssd/browsed_phone.hpp"
#include "dnssd/client.hpp"

#include <functional>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

namespace obs_camera_plugin::dnssd {

class Browser {
  public:
    // Starts the thread and returns once it has opened the client and started
    // the browse for `type`, or with the error that prevented it; but it waits
    // at most half a second for that: a client still opening by then (its
    // daemon hanging, say) goes on opening on the thread, the list staying
    // empty until it answers, and a later failure to open is retried every
    // 2000 ms as any failure of a running browse.
    // `changed`, when given, is called on the browse thread whenever the
    // published list changes.
    static camera_protocol::IoResult<Browser> start(std::string_view type, OpenFn open,
                                                    std::function<void()> changed = {});

    Browser(Browser&&) noexcept = default;
    Browser& operator=(Browser&&) noexcept = default;
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;
    // Stops the thread, at once from any wait or any call of the client
    // waiting for its daemon (the breaker fails those), and joins it.
    ~Browser() = default;

    // A copy of the latest published list, sorted by name.
    std::vector<BrowsedPhone> found() const;

  private:
    using FoundList = Guarded<std::vector<BrowsedPhone>>;
    // The thread, this side of the stop pair (the thread holds the other) and
    // the breaker of the client's calls, shared with the thread.
    struct Running {
        Running(std::thread thread, camera_protocol::Socket stop,
                std::shared_ptr<camera_protocol::WaitBreaker> breaker)
            : thread(std::move(thread)), stop(std::move(stop)), breaker(std::move(breaker)) {}
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;
        ~Running();

        std::thread thread;
        camera_protocol::Socket stop;
        std::shared_ptr<camera_protocol::WaitBreaker> breaker;
    };

    Browser(std::shared_ptr<FoundList> found, std::unique_ptr<Running> running)
        : found_(std::move(found)), running_(std::move(running)) {}

    friend class BrowseLoop;

    std::shared_ptr<FoundList> found_;
    // Dropped first: the thread is joined before the list goes.
    std::unique_ptr<Running> running_;
};

} // namespace obs_camera_plugin::dnssd
