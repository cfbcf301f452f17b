// The resolver with a time limit, on glibc's asynchronous getaddrinfo_a: the
// lookup runs on the C library's own threads, so a caller that gives up
// leaves nothing of ours running. A lookup that cannot be cancelled at once
// keeps its request alive until the C library is done with it.
#include "resolver_parts.hpp"

#include "camera_protocol/guarded.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <memory>
#include <netdb.h>
#include <vector>

namespace camera_protocol {
namespace {

// How often a lookup in progress asks whether it is cancelled.
constexpr Duration CANCEL_CHECK = std::chrono::milliseconds(10);

struct Lookup {
    HostPort parts;
    addrinfo hints{};
    gaicb request{};

    ~Lookup() {
        if (request.ar_result != nullptr) {
            ::freeaddrinfo(request.ar_result);
        }
    }
};

// Lookups given up while the C library still works on them. Never destroyed:
// the C library may write into them until they end, even at exit.
using AbandonedLookups = Guarded<std::vector<std::unique_ptr<Lookup>>>;
AbandonedLookups& abandoned() {
    static auto* lookups = new AbandonedLookups();
    return *lookups;
}

void abandon(std::unique_ptr<Lookup> lookup) {
    abandoned().with([&](std::vector<std::unique_ptr<Lookup>>& lookups) {
        std::erase_if(lookups, [](const std::unique_ptr<Lookup>& each) {
            return ::gai_error(&each->request) != EAI_INPROGRESS;
        });
        lookups.push_back(std::move(lookup));
    });
}

bool numeric_host(const std::string& host) {
    unsigned char address[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, host.c_str(), address) == 1 ||
           ::inet_pton(AF_INET6, host.c_str(), address) == 1;
}

timespec to_timespec(Duration wait) {
    timespec value{};
    value.tv_sec = static_cast<time_t>(wait.count() / 1'000'000);
    value.tv_nsec = static_cast<long>(wait.count() % 1'000'000 * 1000);
    return value;
}

} // namespace

IoResult<std::vector<SocketAddress>> resolve(std::string_view authority, Duration limit,
                                             const Cancelled& cancelled) {
    auto parts = split_host_port(authority);
    if (!parts) {
        return unexpected(std::move(parts).error());
    }
    if (numeric_host(parts->host)) {
        return resolve(authority);
    }
    auto lookup = std::make_unique<Lookup>();
    lookup->parts = std::move(parts).value();
    lookup->hints.ai_family = AF_UNSPEC;
    lookup->hints.ai_socktype = SOCK_STREAM;
    lookup->hints.ai_flags = AI_NUMERICSERV;
    lookup->request.ar_name = lookup->parts.host.c_str();
    lookup->request.ar_service = lookup->parts.port.c_str();
    lookup->request.ar_request = &lookup->hints;
    gaicb* list[1] = {&lookup->request};
    if (int started = ::getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr); started != 0) {
        return unexpected(resolver_error(started, errno));
    }

    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (::gai_error(&lookup->request) == EAI_INPROGRESS) {
        auto left =
            std::chrono::duration_cast<Duration>(deadline - std::chrono::steady_clock::now());
        if (left <= Duration::zero() || (cancelled && cancelled())) {
            const bool given_up = left > Duration::zero();
            if (::gai_cancel(&lookup->request) == EAI_NOTCANCELED) {
                abandon(std::move(lookup));
            }
            if (given_up) {
                return unexpected(io_error(IoKind::timed_out, "the lookup was given up"));
            }
            return unexpected(io_error(
                IoKind::timed_out,
                "looking up " + std::string(authority.substr(0, authority.rfind(':'))) +
                    " took longer than " +
                    std::to_string(
                        std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()) +
                    " ms"));
        }
        if (cancelled) {
            left = std::min(left, CANCEL_CHECK);
        }
        const timespec wait = to_timespec(left);
        const gaicb* waiting[1] = {&lookup->request};
        ::gai_suspend(waiting, 1, &wait);
    }
    const int status = ::gai_error(&lookup->request);
    if (status != 0) {
        return unexpected(resolver_error(status, errno));
    }
    return addresses_of(lookup->request.ar_result);
}

} // namespace camera_protocol
