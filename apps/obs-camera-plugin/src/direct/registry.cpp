// Routing: where a camera can be reached, from the registry and the browse.
#include "direct/registry.hpp"

#include <algorithm>
#include <arpa/inet.h>

namespace obs_camera_plugin::direct {

std::string printable(const sockaddr_in& address) {
    // In host order the first octet is the top byte, so shifting by 24, 16, 8 and 0 gives the
    // parts as they are written; a top byte of 0x0A prints as 10.
    const std::uint32_t ip = ntohl(address.sin_addr.s_addr);
    return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 0xff) + "." +
           std::to_string((ip >> 8) & 0xff) + "." + std::to_string(ip & 0xff) + ":" +
           std::to_string(ntohs(address.sin_port));
}

Route Route::wifi(const sockaddr_in& address) {
    Route route;
    route.kind = Kind::wifi;
    route.address = address;
    // Set whatever the given address held, so the copy is always marked as IPv4.
    route.address.sin_family = AF_INET;
    route.printable = direct::printable(address);
    return route;
}

bool Known::is_elsewhere(const sockaddr_in& address, const std::string& id) const {
    const AddressKey key = AddressKey::of(address);
    // Both halves must match: an address ruled out for one id can still serve another.
    return std::any_of(elsewhere.begin(), elsewhere.end(),
                       [&](const auto& pair) { return pair.first == key && pair.second == id; });
}

void Known::prune(const std::vector<Found>& found) {
    // Once the browse drops an address for an id, the pair is forgotten, and a later announcement
    // is tried afresh.
    std::erase_if(elsewhere, [&](const auto& pair) {
        return std::none_of(found.begin(), found.end(), [&](const Found& each) {
            return AddressKey::of(each.address) == pair.first && each.id == pair.second;
        });
    });
}

Route Known::route(const std::vector<Found>& found, const std::string& id) const {
    // The map runs in device order, so if devices 3 and 7 both gave this id, 3 is used.
    for (const auto& [device, identity] : cable) {
        if (identity.id == id) {
            return Route::usb(device);
        }
    }
    for (const Found& each : found) {
        if (each.id == id && !is_elsewhere(each.address, id)) {
            return Route::wifi(each.address);
        }
    }
    return Route::none();
}

} // namespace obs_camera_plugin::direct
