// The browse's record of the instances it sees: each one's resolve, host,
// port, camera id and addresses, kept up to date from the client's replies,
// and the list of phones computed from them.
#pragma once

#include "dnssd/browsed_phone.hpp"
#include "dnssd/client.hpp"
#include "dnssd/reply.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace obs_camera_plugin::dnssd {

// Announcements are peer input: a network that announces more instances, or
// a host with more addresses, than this is not followed past it.
inline constexpr std::size_t max_instances = 256;
inline constexpr std::size_t max_addresses = 16;

struct Instance {
    std::string name;
    std::unique_ptr<Operation> resolve;
    std::optional<std::string> host;
    std::uint16_t port = 0;
    std::optional<std::string> id;
    std::unique_ptr<Operation> lookup;
    std::vector<std::uint32_t> addresses; // host order, in the order they came
};

// (interface index, instance name).
using InstanceKey = std::pair<std::uint32_t, std::string>;
using Instances = std::map<InstanceKey, Instance>;

// 0 for an ordinary address, 1 for link-local (169.254/16), 2 for loopback
// (127/8); lower is better.
int address_rank(std::uint32_t address);

// Applies the replies in order, starting and ending operations on
// `connection`. False when a browse failure was among them; the replies after
// it are not applied.
bool apply(Instances& instances, Connection& connection, Replies& replies);

// The phones to publish: one per camera id, the best address of the best
// instance for it, in byte order of the names.
std::vector<BrowsedPhone> listed(const Instances& instances);

} // namespace obs_camera_plugin::dnssd
