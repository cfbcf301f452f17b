// Asking Orvanta for its camera listing: one plain HTTP/1.1 GET.
#pragma once

#include "camera_protocol/socket.hpp"
#include "hub/listing.hpp"
#include "hub/target.hpp"

namespace obs_camera_plugin::hub {

// Asks the target's Orvanta for its camera listing. Blocks the calling thread
// for a bounded time, see listing_client.cpp, and gives up soon after
// `cancelled` says so.
Result<Listing> fetch_listing(const Target& target,
                              const camera_protocol::Cancelled& cancelled = {});

} // namespace obs_camera_plugin::hub
