#include "dnssd/avahi_client.hpp"

#include "dnssd/bus_address.hpp"
#include "dnssd/bus_probe.hpp"
#include "dnssd/txt.hpp"
#include "dnssd/waiting.hpp"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>
#include <cerrno>
#include <cstdint>
#include <netinet/in.h>
#include <optional>
#include <span>
#include <vector>

namespace obs_camera_plugin::dnssd {
namespace {

using camera_protocol::IoKind;
using camera_protocol::IoResult;

// How long the bus is given to answer the probe before the client is opened;
// a bus that answers at all does so in milliseconds, and a failed opening is
// tried again every 2000 ms.
constexpr std::chrono::milliseconds BUS_ANSWER_LIMIT(10'000);

template <auto Free> struct Freer {
    template <class T> void operator()(T* object) const { Free(object); }
};
using PollPtr = std::unique_ptr<AvahiSimplePoll, Freer<avahi_simple_poll_free>>;
using ClientPtr = std::unique_ptr<AvahiClient, Freer<avahi_client_free>>;
using BrowserPtr = std::unique_ptr<AvahiServiceBrowser, Freer<avahi_service_browser_free>>;
using ResolverPtr = std::unique_ptr<AvahiServiceResolver, Freer<avahi_service_resolver_free>>;
using HostResolverPtr =
    std::unique_ptr<AvahiHostNameResolver, Freer<avahi_host_name_resolver_free>>;

// What a callback needs: where to write, which operation it reports for, and
// (for an address lookup) the addresses it reported as the host's so far.
struct Context {
    Replies* replies;
    OperationId id;
    std::vector<std::uint32_t> reported{};
};

std::string text(const char* value) {
    return value ? std::string(value) : std::string();
}

std::optional<std::string> id_of(AvahiStringList* txt) {
    if (!txt) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> record(avahi_string_list_serialize(txt, nullptr, 0));
    record.resize(avahi_string_list_serialize(txt, record.data(), record.size()));
    return txt_id(record);
}

void on_resolve(AvahiServiceResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                const char*, const char*, const char*, const char* host, const AvahiAddress*,
                std::uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags, void* userdata) {
    if (event != AVAHI_RESOLVER_FOUND || !host) {
        return;
    }
    const auto* context = static_cast<const Context*>(userdata);
    auto& answer = append<ResolveAnswer>(*context->replies);
    answer.resolve = context->id;
    answer.host = host;
    answer.port = port;
    answer.id = id_of(txt);
}

void report_address(Context& context, std::uint32_t address, bool add) {
    auto& answer = append<AddressAnswer>(*context.replies);
    answer.lookup = context.id;
    answer.add = add;
    answer.address = address;
}

// Avahi's host-name resolver gives one address per answer and answers again
// when that address goes and another comes (or fails when none comes), so
// each answer is the host's whole address set: the addresses reported before
// are taken back, or a phone that changed its address would be dialled at
// the old one for as long as its announcement stays.
void on_host(AvahiHostNameResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
             const char*, const AvahiAddress* address, AvahiLookupResultFlags, void* userdata) {
    auto* context = static_cast<Context*>(userdata);
    std::optional<std::uint32_t> now;
    if (event == AVAHI_RESOLVER_FOUND) {
        if (!address || address->proto != AVAHI_PROTO_INET) {
            return;
        }
        now = ntohl(address->data.ipv4.address);
    }
    for (std::uint32_t before : context->reported) {
        if (before != now) {
            report_address(*context, before, false);
        }
    }
    context->reported.clear();
    if (now) {
        report_address(*context, *now, true);
        context->reported.push_back(*now);
    }
}

void on_browse(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol, AvahiBrowserEvent event,
               const char* name, const char* type, const char* domain, AvahiLookupResultFlags,
               void* userdata) {
    auto* replies = static_cast<Replies*>(userdata);
    switch (event) {
    case AVAHI_BROWSER_NEW:
    case AVAHI_BROWSER_REMOVE:
        if (name && interface >= 0) {
            auto& answer = append<BrowseAnswer>(*replies);
            answer.add = event == AVAHI_BROWSER_NEW;
            answer.interface = static_cast<std::uint32_t>(interface);
            answer.name = name;
            answer.type = text(type);
            answer.domain = text(domain);
        }
        break;
    case AVAHI_BROWSER_FAILURE:
        append<BrowseFailure>(*replies);
        break;
    case AVAHI_BROWSER_CACHE_EXHAUSTED:
    case AVAHI_BROWSER_ALL_FOR_NOW:
        break;
    }
}

// The daemon gone or the bus lost: the client cannot recover by itself.
void on_client(AvahiClient*, AvahiClientState state, void* userdata) {
    if (state == AVAHI_CLIENT_FAILURE) {
        append<BrowseFailure>(*static_cast<Replies*>(userdata));
    }
}

// A resolve or host-name lookup with the context its callbacks get, which
// lives until the Avahi object pointing at it is freed.
template <class Ptr> class AvahiOperation final : public Operation {
  public:
    AvahiOperation(OperationId id, Replies& replies)
        : Operation(id), context_(std::make_unique<Context>(Context{&replies, id})) {}
    ~AvahiOperation() override { resolver.reset(); }
    Context* context() const { return context_.get(); }

    Ptr resolver;

  private:
    std::unique_ptr<Context> context_;
};
using AvahiResolve = AvahiOperation<ResolverPtr>;
using AvahiLookup = AvahiOperation<HostResolverPtr>;

class AvahiConnection final : public Connection {
  public:
    AvahiConnection(Replies& replies, camera_protocol::WaitBreaker& breaker)
        : replies_(replies), breaker_(breaker) {}
    ~AvahiConnection() override {
        browser_.reset();
        client_.reset();
        breaker_.let_go();
    }

    IoResult<void> open(const std::string& type) {
        if (auto answered = probe(); !answered) {
            return answered;
        }
        poll_.reset(avahi_simple_poll_new());
        if (!poll_) {
            return failure("Bonjour did not answer", AVAHI_ERR_NO_MEMORY);
        }
        avahi_simple_poll_set_func(poll_.get(), &AvahiConnection::poll_with_stop, this);
        watched_ = *avahi_simple_poll_get(poll_.get());
        watched_.userdata = this;
        watched_.watch_new = &AvahiConnection::watch_new;
        watched_.timeout_new = &AvahiConnection::timeout_new;
        int error = 0;
        client_.reset(
            avahi_client_new(&watched_, AvahiClientFlags(0), on_client, &replies_, &error));
        if (!client_) {
            return failure("Bonjour did not answer", error);
        }
        browser_.reset(avahi_service_browser_new(client_.get(), AVAHI_IF_UNSPEC, AVAHI_PROTO_INET,
                                                 type.c_str(), nullptr, AvahiLookupFlags(0),
                                                 on_browse, &replies_));
        if (!browser_) {
            return failure("Bonjour did not browse", avahi_client_errno(client_.get()));
        }
        return {};
    }

    Woken wait(int stop_fd) override {
        stop_fd_ = stop_fd;
        stopped_ = false;
        if (avahi_simple_poll_prepare(poll_.get(), -1) != 0) {
            return Woken::failed;
        }
        const int ran = avahi_simple_poll_run(poll_.get());
        if (stopped_) {
            return Woken::stop;
        }
        return ran < 0 ? Woken::failed : Woken::ready;
    }

    bool process() override { return avahi_simple_poll_dispatch(poll_.get()) == 0; }

    std::unique_ptr<Operation> resolve(std::uint32_t interface, const std::string& name,
                                       const std::string& type,
                                       const std::string& domain) override {
        auto operation = std::make_unique<AvahiResolve>(next_id_++, replies_);
        operation->resolver.reset(avahi_service_resolver_new(
            client_.get(), static_cast<AvahiIfIndex>(interface), AVAHI_PROTO_INET, name.c_str(),
            type.c_str(), domain.empty() ? nullptr : domain.c_str(), AVAHI_PROTO_INET,
            AVAHI_LOOKUP_NO_ADDRESS, on_resolve, operation->context()));
        if (!operation->resolver) {
            return nullptr;
        }
        return operation;
    }

    std::unique_ptr<Operation> lookup(std::uint32_t interface, const std::string& host) override {
        auto operation = std::make_unique<AvahiLookup>(next_id_++, replies_);
        operation->resolver.reset(avahi_host_name_resolver_new(
            client_.get(), static_cast<AvahiIfIndex>(interface), AVAHI_PROTO_INET, host.c_str(),
            AVAHI_PROTO_INET, AvahiLookupFlags(0), on_host, operation->context()));
        if (!operation->resolver) {
            return nullptr;
        }
        return operation;
    }

  private:
    static camera_protocol::Unexpected<camera_protocol::IoError> failure(const char* what,
                                                                         int code) {
        return camera_protocol::unexpected(camera_protocol::io_error(
            IoKind::os, std::string(what) + " (error " + std::to_string(code) + ")"));
    }

    // The bus asked first, on a connection the breaker can end, so that a
    // hung bus fails the opening here rather than holding the bus library's
    // own handshake inside avahi_client_new, which nothing can end. A bus
    // that hangs between its answer here and that handshake still holds it
    // (for as long as the bus library waits), as does one at an address that
    // is not probed (not a Unix socket path).
    IoResult<void> probe() {
        const auto path = bus_socket_path(system_bus_address());
        if (!path) {
            return {};
        }
        switch (probe_bus(*path, breaker_, BUS_ANSWER_LIMIT)) {
        case BusAnswer::answered:
        case BusAnswer::unreachable: // the client fails as fast, with its own code
            return {};
        case BusAnswer::silent:
            return failure("Bonjour did not answer", AVAHI_ERR_TIMEOUT);
        case BusAnswer::failed:
            break;
        }
        return failure("Bonjour did not answer", AVAHI_ERR_DISCONNECTED);
    }

    // The simple poll's interface, except that the client's bus socket is
    // held in the breaker when Avahi first watches it, which it does before
    // its first call that waits for the daemon.
    static AvahiWatch* watch_new(const AvahiPoll* api, int fd, AvahiWatchEvent event,
                                 AvahiWatchCallback callback, void* userdata) {
        auto* self = static_cast<AvahiConnection*>(api->userdata);
        camera_protocol::Socket borrowed(fd);
        self->breaker_.hold(borrowed);
        (void)borrowed.release();
        const AvahiPoll* simple = avahi_simple_poll_get(self->poll_.get());
        return simple->watch_new(simple, fd, event, callback, userdata);
    }
    static AvahiTimeout* timeout_new(const AvahiPoll* api, const struct timeval* tv,
                                     AvahiTimeoutCallback callback, void* userdata) {
        auto* self = static_cast<AvahiConnection*>(api->userdata);
        const AvahiPoll* simple = avahi_simple_poll_get(self->poll_.get());
        return simple->timeout_new(simple, tv, callback, userdata);
    }

    // Avahi's poll, with the stop socket polled beside the client's
    // descriptors; a stop reads as a time-out to Avahi, and `wait` sees it.
    static int poll_with_stop(pollfd* fds, unsigned int count, int timeout, void* userdata) {
        auto* self = static_cast<AvahiConnection*>(userdata);
        std::span<pollfd> others(fds, count);
        switch (wait_for_stop_or(self->stop_fd_, others, timeout)) {
        case Waited::stop:
            self->stopped_ = true;
            for (pollfd& each : others) {
                each.revents = 0;
            }
            return 0;
        case Waited::timed_out:
            return 0;
        case Waited::failed:
            return -1;
        case Waited::ready:
            break;
        }
        int ready = 0;
        for (const pollfd& each : others) {
            ready += each.revents != 0 ? 1 : 0;
        }
        return ready;
    }

    Replies& replies_;
    camera_protocol::WaitBreaker& breaker_;
    AvahiPoll watched_{};
    int stop_fd_ = -1;
    bool stopped_ = false;
    OperationId next_id_ = 1;
    // Freed browse first, then the client, then its poll.
    PollPtr poll_;
    ClientPtr client_;
    BrowserPtr browser_;
};

} // namespace

IoResult<std::unique_ptr<Connection>> open_avahi(const std::string& type, Replies& replies,
                                                 camera_protocol::WaitBreaker& breaker) {
    auto connection = std::make_unique<AvahiConnection>(replies, breaker);
    if (auto opened = connection->open(type); !opened) {
        return camera_protocol::unexpected(std::move(opened).error());
    }
    return std::unique_ptr<Connection>(std::move(connection));
}

} // namespace obs_camera_plugin::dnssd
