#include "dnssd/browser.hpp"

#include "camera_protocol/threads.hpp"
#include "dnssd/instances.hpp"
#include "dnssd/waiting.hpp"

#include <algorithm>
#include <condition_variable>
#include <optional>
#include <sys/socket.h>
#include <utility>

namespace obs_camera_plugin::dnssd {

using camera_protocol::IoError;
using camera_protocol::IoKind;
using camera_protocol::IoResult;
using camera_protocol::Socket;

namespace {

constexpr int RETRY_MS = 2000;

// How long `Browser::start` waits for the client to open. The client talks to
// its daemon over a bus, and a daemon or bus that hangs would otherwise hold
// the caller (the first camera properties view, a source's worker that its
// destroy joins) for as long as the bus library waits, or for good.
constexpr auto START_WAIT = std::chrono::milliseconds(500);

// Carries the thread's one start result to `Browser::start`; the thread's
// side closes it when it goes, sent or not. A caller that stopped waiting
// abandons it.
struct StartChannel {
    std::mutex lock;
    std::condition_variable arrived;
    std::optional<IoResult<void>> result;
    bool closed = false;
    bool abandoned = false;

    // False when nobody waits for the result any more.
    bool send(IoResult<void> sent) {
        std::lock_guard guard(lock);
        if (abandoned) {
            return false;
        }
        if (!result) {
            result = std::move(sent);
        }
        arrived.notify_all();
        return true;
    }
    void close() {
        std::lock_guard guard(lock);
        closed = true;
        arrived.notify_all();
    }
};

struct StartSender {
    std::shared_ptr<StartChannel> channel;

    explicit StartSender(std::shared_ptr<StartChannel> to) : channel(std::move(to)) {}
    StartSender(StartSender&& other) noexcept = default;
    StartSender(const StartSender&) = delete;
    ~StartSender() {
        if (channel) {
            channel->close();
        }
    }
};

// The client's connection with the instances it reported. The reply list is
// declared first so that it outlives the operations and the connection whose
// callbacks write to it; the instances go before the connection.
struct BrowseState {
    Replies replies;
    std::unique_ptr<Connection> connection;
    Instances instances;
};

IoResult<std::unique_ptr<BrowseState>> open_state(const std::string& type, const OpenFn& open,
                                                  camera_protocol::WaitBreaker& breaker) {
    auto state = std::make_unique<BrowseState>();
    auto connection = open(type, state->replies, breaker);
    if (!connection) {
        return camera_protocol::unexpected(std::move(connection).error());
    }
    state->connection = std::move(connection).value();
    return state;
}

} // namespace

class BrowseLoop {
  public:
    BrowseLoop(std::string type, OpenFn open, std::shared_ptr<Browser::FoundList> found,
               Socket stop, std::shared_ptr<camera_protocol::WaitBreaker> breaker,
               std::function<void()> changed)
        : type_(std::move(type)), open_(std::move(open)), found_(std::move(found)),
          stop_(std::move(stop)), breaker_(std::move(breaker)), changed_(std::move(changed)) {}

    void run(StartSender started) {
        auto opened = open_state(type_, open_, *breaker_);
        std::unique_ptr<BrowseState> state;
        if (opened) {
            started.channel->send({});
            state = std::move(opened).value();
        } else if (started.channel->send(camera_protocol::unexpected(std::move(opened).error()))) {
            return; // the caller has the error and stops the thread
        } else {
            // Opened too late for the caller, which took the browse as
            // running with no phones yet: it goes on as after any failure.
            state = reopen();
        }
        while (state) {
            const bool stopped = browse(*state);
            tear_down(state);
            if (stopped) {
                return;
            }
            state = reopen();
        }
    }

  private:
    // Processes the client's answers until a stop (true) or a failure.
    bool browse(BrowseState& state) {
        while (true) {
            switch (state.connection->wait(stop_.fd())) {
            case Woken::stop:
                return true;
            case Woken::failed:
                return false;
            case Woken::ready:
                break;
            }
            if (!state.connection->process()) {
                return false;
            }
            Replies replies = std::exchange(state.replies, {});
            if (!apply(state.instances, *state.connection, replies)) {
                return false;
            }
            publish(listed(state.instances));
        }
    }

    // Opens the client anew every 2000 ms; none once stopped.
    std::unique_ptr<BrowseState> reopen() {
        while (true) {
            if (wait_for_stop_or(stop_.fd(), {}, RETRY_MS) != Waited::timed_out) {
                return nullptr;
            }
            if (auto state = open_state(type_, open_, *breaker_)) {
                return std::move(state).value();
            }
        }
    }

    void tear_down(std::unique_ptr<BrowseState>& state) {
        state->instances.clear();
        state->connection.reset();
        state.reset();
        publish({});
    }

    void publish(std::vector<BrowsedPhone> list) {
        const bool differs = found_->with([&](std::vector<BrowsedPhone>& found) {
            const bool changed = !same(list, found);
            found = std::move(list);
            return changed;
        });
        if (differs && changed_) {
            changed_();
        }
    }

    static bool same(const std::vector<BrowsedPhone>& a, const std::vector<BrowsedPhone>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                          [](const BrowsedPhone& x, const BrowsedPhone& y) {
                              return x.name == y.name && x.id == y.id &&
                                     AddressKey::of(x.address) == AddressKey::of(y.address);
                          });
    }

    const std::string type_;
    const OpenFn open_;
    const std::shared_ptr<Browser::FoundList> found_;
    const Socket stop_;
    const std::shared_ptr<camera_protocol::WaitBreaker> breaker_;
    const std::function<void()> changed_;
};

Browser::Running::~Running() {
    if (stop.is_open()) {
        stop.shutdown_both();
    }
    breaker->end();
    if (thread.joinable()) {
        thread.join();
    }
}

IoResult<Browser> Browser::start(std::string_view type, OpenFn open,
                                 std::function<void()> changed) {
    auto found = std::make_shared<FoundList>();
    if (type.find('\0') != std::string_view::npos) {
        return camera_protocol::unexpected(
            camera_protocol::io_error(IoKind::invalid_input, "a service type has no NUL"));
    }
    int pair[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        return camera_protocol::unexpected(camera_protocol::os_error(errno));
    }
    Socket ours(pair[0]);
    Socket theirs(pair[1]);
    auto channel = std::make_shared<StartChannel>();
    auto breaker = std::make_shared<camera_protocol::WaitBreaker>();
    auto loop = std::make_shared<BrowseLoop>(std::string(type), std::move(open), found,
                                             std::move(theirs), breaker, std::move(changed));
    auto sender = std::make_shared<StartSender>(channel);
    auto thread = camera_protocol::start_thread("camera-browse", [loop, sender]() mutable {
        loop->run(std::move(*sender));
        // The loop's stop end and the client go with the thread's last hold.
        loop.reset();
        sender.reset();
    });
    sender.reset();
    if (!thread) {
        return camera_protocol::unexpected(camera_protocol::io_error(IoKind::os, thread.error()));
    }
    auto running =
        std::make_unique<Running>(std::move(thread).value(), std::move(ours), std::move(breaker));
    IoResult<void> result;
    {
        std::unique_lock held(channel->lock);
        const bool answered = channel->arrived.wait_for(
            held, START_WAIT, [&] { return channel->result.has_value() || channel->closed; });
        if (!answered) {
            // Still opening: the browse runs on, its list empty until the
            // client answers.
            channel->abandoned = true;
        } else if (channel->result) {
            result = std::move(*channel->result);
        } else {
            result = camera_protocol::unexpected(
                camera_protocol::io_error(IoKind::os, "the browse thread ended"));
        }
    }
    if (!result) {
        running.reset();
        return camera_protocol::unexpected(std::move(result).error());
    }
    return Browser(std::move(found), std::move(running));
}

std::vector<BrowsedPhone> Browser::found() const {
    return found_->with([](const std::vector<BrowsedPhone>& found) { return found; });
}

} // namespace obs_camera_plugin::dnssd
