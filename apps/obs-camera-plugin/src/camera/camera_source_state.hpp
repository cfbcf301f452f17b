// The state a camera source's OBS callbacks share with its worker thread.
#pragma once

#include "camera/listing_fetch.hpp"
#include "camera/settings.hpp"
#include "camera/status_cache.hpp"
#include "core/source_state.hpp"

namespace obs_camera_plugin {

class CameraSourceState : public SourceState<Settings, CameraStatusCache> {
  public:
    using SourceState::SourceState;

    // Where the properties view has the hub's listing fetched. Destroyed
    // (and its thread joined) before the rest of the state its jobs use.
    ListingFetch& listing_fetch() { return listing_fetch_; }

  private:
    ListingFetch listing_fetch_;
};

} // namespace obs_camera_plugin
