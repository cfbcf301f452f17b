// The direct service's browse for phones on the network: a `Browser` for the
// phone app's service type, started on first use.
#pragma once

#include "dnssd/browsed_phone.hpp"
#include "dnssd/client.hpp"

#include <functional>
#include <vector>

namespace obs_camera_plugin::dnssd {

// The service type the phone's camera app announces.
inline constexpr const char* PHONE_SERVICE_TYPE = "_brannovale-camera._tcp";

// A browse_fn callable: its first call starts a browser through `open`; when
// that fails it logs "Bonjour: phones on the network are not looked for: …"
// once and never tries again. Every call returns the browser's list, fit to
// show, or nothing without a browser. `changed` is called on the browse
// thread when the list changes. A call made while another one starts the
// browser does not wait for it and returns nothing.
BrowseFn phone_browse(OpenFn open, std::function<void(const std::string&)> log,
                      std::function<void()> changed);

// The list with peer text made safe for a picker, a status line or a log:
// control characters and bytes that are not UTF-8 in a name replaced, and
// entries whose camera id holds any left out (an id has to reach the phone
// unchanged, so it cannot be repaired).
std::vector<BrowsedPhone> fit_to_show(std::vector<BrowsedPhone> found);

} // namespace obs_camera_plugin::dnssd
