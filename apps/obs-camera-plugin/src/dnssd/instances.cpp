/*
 * Turns the client's replies into a table of instances, and that table into the list of phones. An
 * added instance starts a resolve, the resolve's answer starts a host lookup, and the lookup's
 * answers fill the addresses; each entry owns its running operations, so erasing it ends them.
 * Listing only reads the table, choosing one address per instance and one instance per camera id.
 */
#include "dnssd/instances.hpp"

#include "camera_protocol/utf8.hpp"

#include <algorithm>
#include <set>
#include <tuple>
#include <type_traits>

namespace obs_camera_plugin::dnssd {
namespace {

template <class Has> Instance* find_instance(Instances& instances, Has&& has) {
    for (auto& [key, instance] : instances) {
        if (has(instance)) {
            return &instance;
        }
    }
    return nullptr;
}

void apply_browse(Instances& instances, Connection& connection, const BrowseAnswer& answer) {
    InstanceKey key{answer.interface, answer.name};
    if (!answer.add) {
        instances.erase(key);
        return;
    }
    // A repeated add keeps the entry and its running resolve; the size limit bounds how many
    // resolves the network can make us run.
    if (instances.contains(key) || instances.size() >= max_instances) {
        return;
    }
    auto resolve = connection.resolve(answer.interface, answer.name, answer.type, answer.domain);
    if (!resolve) {
        return;
    }
    Instance instance;
    instance.name = answer.name;
    instance.resolve = std::move(resolve);
    instances.emplace(std::move(key), std::move(instance));
}

void apply_resolve(Instances& instances, Connection& connection, const ResolveAnswer& answer) {
    std::uint32_t interface = 0;
    Instance* instance = nullptr;
    for (auto& [key, each] : instances) {
        // Answers are matched by operation id, so one whose resolve went with its erased entry
        // finds nothing and is dropped.
        if (each.resolve && each.resolve->id() == answer.resolve) {
            interface = key.first;
            instance = &each;
            break;
        }
    }
    if (!instance) {
        return;
    }
    instance->id = answer.id;
    instance->port = answer.port;
    // A repeated answer for the same host updates id and port but keeps the lookup and the
    // addresses found so far.
    if (instance->host == answer.host) {
        return;
    }
    instance->lookup.reset();
    // Addresses of the former host must not be listed under the new one.
    instance->addresses.clear();
    instance->lookup = connection.lookup(interface, answer.host);
    instance->host = answer.host;
}

void apply_address(Instances& instances, const AddressAnswer& answer) {
    Instance* instance = find_instance(instances, [&](const Instance& each) {
        return each.lookup && each.lookup->id() == answer.lookup;
    });
    if (!instance) {
        return;
    }
    // Erasing first serves removals and also keeps a repeated add from storing the address twice
    // or being refused at the limit.
    std::erase(instance->addresses, answer.address);
    if (answer.add && instance->addresses.size() < max_addresses) {
        instance->addresses.push_back(answer.address);
    }
}

} // namespace

int address_rank(std::uint32_t address) {
    if ((address >> 16) == 0xA9FE) {
        return 1;
    }
    if ((address >> 24) == 127) {
        return 2;
    }
    return 0;
}

bool apply(Instances& instances, Connection& connection, Replies& replies) {
    for (const Reply& reply : replies) {
        // Replies before the failure stay applied and later ones are skipped; the caller drops the
        // whole state on false.
        if (std::holds_alternative<BrowseFailure>(reply)) {
            return false;
        }
        std::visit(
            [&](const auto& answer) {
                using Kind = std::decay_t<decltype(answer)>;
                if constexpr (std::is_same_v<Kind, BrowseAnswer>) {
                    apply_browse(instances, connection, answer);
                } else if constexpr (std::is_same_v<Kind, ResolveAnswer>) {
                    apply_resolve(instances, connection, answer);
                } else if constexpr (std::is_same_v<Kind, AddressAnswer>) {
                    apply_address(instances, answer);
                }
            },
            reply);
    }
    return true;
}

std::vector<BrowsedPhone> listed(const Instances& instances) {
    struct Candidate {
        int rank;
        // Points into the instances, which stay unchanged during the call.
        const std::string* name;
        const std::string* id;
        std::uint32_t address;
        std::uint16_t port;
    };
    std::vector<Candidate> candidates;
    for (const auto& [key, instance] : instances) {
        if (!instance.id || instance.addresses.empty() ||
            !camera_protocol::is_utf8(instance.name)) {
            continue;
        }
        std::uint32_t chosen = instance.addresses.front();
        int rank = address_rank(chosen);
        for (std::uint32_t address : instance.addresses) {
            if (address_rank(address) < rank) {
                chosen = address;
                rank = address_rank(address);
            }
        }
        candidates.push_back({rank, &instance.name, &*instance.id, chosen, instance.port});
    }
    // Best rank comes first because the loop below keeps the first candidate of each id; name and
    // address settle ties independently of table order.
    std::stable_sort(
        candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
            return std::tie(a.rank, *a.name, a.address) < std::tie(b.rank, *b.name, b.address);
        });
    std::set<std::string> taken;
    std::vector<BrowsedPhone> found;
    for (const Candidate& candidate : candidates) {
        if (!taken.insert(*candidate.id).second) {
            continue;
        }
        found.push_back(
            {*candidate.name, *candidate.id, ipv4_address(candidate.address, candidate.port)});
    }
    // The order so far is by rank, so the survivors are sorted again by name.
    std::stable_sort(found.begin(), found.end(),
                     [](const BrowsedPhone& a, const BrowsedPhone& b) { return a.name < b.name; });
    return found;
}

} // namespace obs_camera_plugin::dnssd
