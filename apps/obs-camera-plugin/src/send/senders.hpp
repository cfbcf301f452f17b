// Which send filter of a source sends. A source may carry several send
// filters; only the first enabled one (in the order they were attached) sends,
// and only it holds the source "showing" so that OBS keeps rendering it.
//
// The registry knows filters and sources only as opaque ids. It calls nothing
// outside itself while its lock is held: each call returns the actions the
// OBS glue must take afterwards (change a source's showing count, wake a
// filter's thread so it notices its new flags).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace obs_camera_plugin::send {

using FilterId = const void*;
using ParentId = const void*;

// Shared between the registry, which writes them, and the filter's threads,
// which read them at any time.
struct SendFlags {
    std::atomic<bool> disabled{true};
    std::atomic<bool> active{false};
};

// What happened to one filter in a call.
struct SendAction {
    ParentId parent = nullptr;
    FilterId filter = nullptr; // its flags or its hold on showing changed: wake its thread
    int showing_change = 0;    // +1: now holds `parent` showing; -1: lets go; 0: neither

    friend bool operator==(const SendAction&, const SendAction&) = default;
};

class Senders {
  public:
    // Adds `filter` as the last filter of `parent`. Attaching a filter that is
    // already attached only sets whether it is enabled.
    std::vector<SendAction> attach(FilterId filter, ParentId parent,
                                   std::shared_ptr<SendFlags> flags, bool enabled);
    // Nothing for a filter that is not attached.
    std::vector<SendAction> set_enabled(FilterId filter, bool on);
    // Treats `filter` as disabled (so it lets go of showing and the next one
    // takes over), then forgets it. Nothing for a filter that is not attached.
    std::vector<SendAction> detach(FilterId filter);

  private:
    struct Entry {
        FilterId filter;
        ParentId parent;
        bool enabled;
        bool showing;
        std::shared_ptr<SendFlags> flags;
    };

    // Sets the flags and showing of every filter of `parent`. Actions that
    // take showing come first, so a source handed from one filter to another
    // never drops to not showing in between. `entries_lock_` is held.
    std::vector<SendAction> recompute(ParentId parent);
    Entry* find(FilterId filter);

    std::mutex entries_lock_;    // guards entries_; held only inside the calls above
    std::vector<Entry> entries_; // attach order
};

// The registry of every send filter in the process.
Senders& senders();

} // namespace obs_camera_plugin::send
