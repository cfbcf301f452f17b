// A DNS-SD client for the browse's tests: it plays the reply batches a test
// gives it, as a daemon's answers would arrive, and records the resolves and
// address lookups the browse starts, so that a test can answer them.
#pragma once

#include "camera_protocol/socket.hpp"
#include "dnssd/client.hpp"
#include "dnssd/waiting.hpp"
#include "eventually.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace obs_camera_plugin::testing {

class FakeDnsSd : public std::enable_shared_from_this<FakeDnsSd> {
  public:
    // The open callable of a browser that uses this client.
    dnssd::OpenFn open() {
        return [self = shared_from_this()](const std::string& type, dnssd::Replies& replies,
                                           camera_protocol::WaitBreaker& breaker)
                   -> camera_protocol::IoResult<std::unique_ptr<dnssd::Connection>> {
            return self->open_connection(type, replies, breaker);
        };
    }

    // Opens hang, as on a daemon that does not answer, until they are let go
    // (they then go on as usual) or the browser's breaker ends (they then
    // fail). The number of opens broken that way.
    void hang_opens(bool hanging) { hanging_ = hanging; }
    int broken_opens() const { return broken_opens_; }

    // The next `count` opens fail with the code.
    void fail_opens(int count, int code = -26) {
        // Replaces any count left from before. After fail_opens(2) the next two opens return the
        // error and the third connects.
        std::lock_guard guard(lock_);
        failing_opens_ = count;
        failure_code_ = code;
    }
    // The open connection's next processing fails.
    void fail_processing() {
        // Does nothing when no connection is open; a later connection starts with the flag unset.
        deliver([](Connected& now) { now.fail = true; });
    }

    // Delivers one batch to the open connection; its number.
    std::uint64_t push(dnssd::Replies batch) {
        std::uint64_t number = 0;
        deliver([&](Connected& now) {
            number = ++batches_;
            now.batches.emplace_back(number, std::move(batch));
        });
        return number;
    }
    // Delivers one batch and returns once the browse has applied it and
    // published its list (false when it did not within the limit).
    bool play(dnssd::Replies batch) {
        const std::uint64_t number = push(std::move(batch));
        return number != 0 && eventually([&] {
                   std::lock_guard guard(lock_);
                   return applied_ >= number;
               });
    }

    // The resolve started for the instance name on the interface, once started.
    std::optional<dnssd::OperationId> resolve_of(const std::string& name,
                                                 std::uint32_t interface = 1) const {
        std::lock_guard guard(lock_);
        auto found = resolves_.find({interface, name});
        return found == resolves_.end() ? std::nullopt : std::optional(found->second);
    }
    // The latest lookup started for the host, once started.
    std::optional<dnssd::OperationId> lookup_of(const std::string& host) const {
        std::lock_guard guard(lock_);
        auto found = lookups_.find(host);
        return found == lookups_.end() ? std::nullopt : std::optional(found->second);
    }

    int opens() const {
        std::lock_guard guard(lock_);
        return opens_;
    }
    bool connected() const {
        std::lock_guard guard(lock_);
        return connected_ != nullptr;
    }
    // Operations currently running, and the most ever running at once.
    std::size_t running() const {
        std::lock_guard guard(lock_);
        return running_;
    }
    std::size_t most_running() const {
        std::lock_guard guard(lock_);
        return most_running_;
    }
    // Resolves and lookups that could not be started, as the test asks.
    void refuse_resolves(bool refuse) {
        std::lock_guard guard(lock_);
        refuse_resolves_ = refuse;
    }
    void refuse_lookups(bool refuse) {
        std::lock_guard guard(lock_);
        refuse_lookups_ = refuse;
    }

  private:
    struct Connected {
        std::deque<std::pair<std::uint64_t, dnssd::Replies>> batches;
        bool fail = false;
        int wake_fd = -1;
    };

    class FakeOperation final : public dnssd::Operation {
      public:
        FakeOperation(dnssd::OperationId id, std::shared_ptr<FakeDnsSd> owner)
            : Operation(id), owner_(std::move(owner)) {}
        ~FakeOperation() override {
            std::lock_guard guard(owner_->lock_);
            --owner_->running_;
        }

      private:
        std::shared_ptr<FakeDnsSd> owner_;
    };

    class Connection final : public dnssd::Connection {
      public:
        Connection(std::shared_ptr<FakeDnsSd> owner, dnssd::Replies& replies, int fds[2])
            : owner_(std::move(owner)), replies_(replies), ours_(fds[0]), wake_(fds[1]) {}
        ~Connection() override {
            std::lock_guard guard(owner_->lock_);
            owner_->connected_ = nullptr;
        }

        dnssd::Woken wait(int stop_fd) override {
            {
                std::lock_guard guard(owner_->lock_);
                owner_->applied_ = taken_;
            }
            pollfd ready{ours_.fd(), POLLIN, 0};
            switch (dnssd::wait_for_stop_or(stop_fd, {&ready, 1}, -1)) {
            case dnssd::Waited::stop:
                return dnssd::Woken::stop;
            case dnssd::Waited::ready:
                return dnssd::Woken::ready;
            default:
                return dnssd::Woken::failed;
            }
        }

        bool process() override {
            // The bytes carry no meaning, as the batches travel in state_. Any left beyond 64
            // cause one more wake with nothing to take.
            char drained[64];
            (void)::recv(ours_.fd(), drained, sizeof drained, MSG_DONTWAIT);
            std::lock_guard guard(owner_->lock_);
            if (state_.fail) {
                return false;
            }
            // Takes everything queued, in order. With batches 3 and 4 waiting, both are appended,
            // taken_ becomes 4, and the next wait satisfies a play of either.
            for (auto& [number, batch] : state_.batches) {
                replies_.insert(replies_.end(), batch.begin(), batch.end());
                taken_ = number;
            }
            state_.batches.clear();
            return true;
        }

        std::unique_ptr<dnssd::Operation> resolve(std::uint32_t interface, const std::string& name,
                                                  const std::string&, const std::string&) override {
            std::lock_guard guard(owner_->lock_);
            if (owner_->refuse_resolves_) {
                return nullptr;
            }
            auto id = ++owner_->operations_;
            owner_->resolves_[{interface, name}] = id;
            return owner_->started(id);
        }

        std::unique_ptr<dnssd::Operation> lookup(std::uint32_t, const std::string& host) override {
            std::lock_guard guard(owner_->lock_);
            if (owner_->refuse_lookups_) {
                return nullptr;
            }
            auto id = ++owner_->operations_;
            owner_->lookups_[host] = id;
            return owner_->started(id);
        }

        Connected state_;

      private:
        std::shared_ptr<FakeDnsSd> owner_;
        dnssd::Replies& replies_;
        camera_protocol::Socket ours_;
        camera_protocol::Socket wake_;
        std::uint64_t taken_ = 0;

        friend class FakeDnsSd;
    };

    // Under the lock.
    std::unique_ptr<dnssd::Operation> started(dnssd::OperationId id) {
        ++running_;
        most_running_ = std::max(most_running_, running_);
        return std::make_unique<FakeOperation>(id, shared_from_this());
    }

    camera_protocol::IoResult<std::unique_ptr<dnssd::Connection>>
    open_connection(const std::string&, dnssd::Replies& replies,
                    camera_protocol::WaitBreaker& breaker) {
        if (hanging_ && !hang(breaker)) {
            ++broken_opens_;
            return camera_protocol::unexpected(
                camera_protocol::io_error(camera_protocol::IoKind::os, "the open was broken"));
        }
        std::lock_guard guard(lock_);
        ++opens_;
        if (failing_opens_ > 0) {
            --failing_opens_;
            return camera_protocol::unexpected(camera_protocol::io_error(
                camera_protocol::IoKind::os,
                "Bonjour did not answer (error " + std::to_string(failure_code_) + ")"));
        }
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
            return camera_protocol::unexpected(camera_protocol::os_error(errno));
        }
        auto connection = std::make_unique<Connection>(shared_from_this(), replies, fds);
        connected_ = connection.get();
        return std::unique_ptr<dnssd::Connection>(std::move(connection));
    }

    // Waits on a socket held in the breaker, as a client waits for its
    // daemon's answer; false when the breaker shut it down. A test that
    // forgets to let go fails after a minute rather than hanging.
    bool hang(camera_protocol::WaitBreaker& breaker) {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
            return false;
        }
        camera_protocol::Socket waiting(fds[0]);
        camera_protocol::Socket other(fds[1]);
        breaker.hold(waiting);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (hanging_ && std::chrono::steady_clock::now() < limit) {
            pollfd polled{waiting.fd(), POLLIN, 0};
            if (::poll(&polled, 1, 20) != 0) {
                breaker.let_go();
                return false;
            }
        }
        breaker.let_go();
        return !hanging_;
    }

    // The change is made before the wake byte is sent, both under the lock, so a woken process
    // finds it. The send doesn't block: if the socket is full, the unread bytes already there wake
    // the browse anyway.
    template <class Change> void deliver(Change&& change) {
        std::lock_guard guard(lock_);
        if (!connected_) {
            return;
        }
        change(connected_->state_);
        const char byte = 1;
        (void)::send(connected_->wake_.fd(), &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    }

    mutable std::mutex lock_;
    Connection* connected_ = nullptr;
    std::atomic<bool> hanging_{false};
    std::atomic<int> broken_opens_{0};
    int opens_ = 0;
    int failing_opens_ = 0;
    int failure_code_ = 0;
    bool refuse_resolves_ = false;
    bool refuse_lookups_ = false;
    std::uint64_t batches_ = 0;
    std::uint64_t applied_ = 0;
    dnssd::OperationId operations_ = 0;
    std::size_t running_ = 0;
    std::size_t most_running_ = 0;
    std::map<std::pair<std::uint32_t, std::string>, dnssd::OperationId> resolves_;
    std::map<std::string, dnssd::OperationId> lookups_;
};

} // namespace obs_camera_plugin::testing
