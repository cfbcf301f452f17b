// What the DNS-SD client's callbacks report to the browse: its replies, in
// the order they came, applied by the browse after the client returns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace obs_camera_plugin::dnssd {

// Names one resolve or address lookup of a connection. Never reused within a
// connection, so a late answer of an ended operation matches nothing.
using OperationId = std::uint64_t;

// An instance of the browsed service type appeared (add) or went away.
struct BrowseAnswer {
    bool add = false;
    std::uint32_t interface = 0;
    std::string name;
    std::string type;
    std::string domain;
};

// A resolve found the instance's host, port (host order) and camera id.
struct ResolveAnswer {
    OperationId resolve = 0;
    std::string host;
    std::uint16_t port = 0;
    std::optional<std::string> id;
};

// An address lookup found (add) or lost an IPv4 address of a host.
struct AddressAnswer {
    OperationId lookup = 0;
    bool add = false;
    std::uint32_t address = 0; // host order
};

// The browse itself failed, or the client lost its daemon.
struct BrowseFailure {};

using Reply = std::variant<BrowseAnswer, ResolveAnswer, AddressAnswer, BrowseFailure>;
using Replies = std::vector<Reply>;

// Appends a reply of the kind, built in place, for the caller to fill in
// (GCC misreads a variant moved in from a temporary as uninitialised).
template <class Kind> Kind& append(Replies& replies) {
    return std::get<Kind>(replies.emplace_back(std::in_place_type<Kind>));
}

} // namespace obs_camera_plugin::dnssd
