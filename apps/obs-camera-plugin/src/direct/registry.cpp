// Routing: where a camera can be reached, from the registry and the browse.
#include "direct/registry.hpp"

#include <algorithm>
#include <arpa/inet.h>

namespace obs_camera_plugin::direct {

Route Route::wifi(const sockaddr_in& address) {
    Route route;
    route.kind = Kind::wifi;
    route.address = address;
    // Set whatever family the given address carried, so that a Wi-Fi route is always marked as
    // IPv4.
    route.address.sin_family = AF_INET;
    route.printable = dnssd::printable(address);
    return route;
}

bool PhoneRegistry::is_elsewhere(const sockaddr_in& address, const std::string& id) const {
    const AddressKey key = AddressKey::of(address);
    // Both parts must match: an address that is wrong for one id may still be right for another.
    return std::any_of(elsewhere.begin(), elsewhere.end(),
                       [&](const auto& pair) { return pair.first == key && pair.second == id; });
}

void PhoneRegistry::prune(const std::vector<BrowsedPhone>& found) {
    std::erase_if(elsewhere, [&](const auto& pair) {
        // With an empty `found` this holds for every pair, so all of them are dropped.
        return std::none_of(found.begin(), found.end(), [&](const BrowsedPhone& each) {
            return AddressKey::of(each.address) == pair.first && each.id == pair.second;
        });
    });
}

Route PhoneRegistry::route(const std::vector<BrowsedPhone>& found, const std::string& id) const {
    for (const auto& [device, identity] : cable) {
        if (identity.id == id) {
            return Route::usb(device);
        }
    }
    for (const BrowsedPhone& each : found) {
        // A match known to answer as another camera is passed over, and the search goes on to a
        // later address for the same id.
        if (each.id == id && !is_elsewhere(each.address, id)) {
            return Route::wifi(each.address);
        }
    }
    return Route::none();
}

} // namespace obs_camera_plugin::direct
