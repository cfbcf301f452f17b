// The network browse as the direct service uses it: the phones the DNS-SD
// browse finds and the addresses they are reached at.
#pragma once

#include "dnssd/browsed_phone.hpp"

namespace obs_camera_plugin::direct {

using dnssd::AddressKey;
using dnssd::BrowsedPhone;
using dnssd::BrowseFn;
using dnssd::ipv4_address;
using dnssd::printable;

} // namespace obs_camera_plugin::direct
