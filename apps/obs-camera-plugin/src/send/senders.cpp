/*
 * Decides which send filter of each parent is active and tells the caller what changed. Attaching,
 * enabling and detaching each update an entry under `entries_lock_`, then `recompute` walks that
 * parent's entries in attach order. The flags are written at once, but changes to showing are only
 * returned, for the caller to carry out after the lock is released.
 */
#include "send/senders.hpp"

#include <algorithm>
#include <utility>

namespace obs_camera_plugin::send {

std::vector<SendAction> Senders::attach(FilterId filter, ParentId parent,
                                        std::shared_ptr<SendFlags> flags, bool enabled) {
    std::lock_guard guard(entries_lock_);
    // The entry keeps its first parent, flags and place in the order; those passed now are
    // ignored.
    if (Entry* entry = find(filter)) {
        entry->enabled = enabled;
        return recompute(entry->parent);
    }
    entries_.push_back(Entry{filter, parent, enabled, false, std::move(flags)});
    return recompute(parent);
}

std::vector<SendAction> Senders::set_enabled(FilterId filter, bool on) {
    std::lock_guard guard(entries_lock_);
    Entry* entry = find(filter);
    if (entry == nullptr) {
        return {};
    }
    entry->enabled = on;
    return recompute(entry->parent);
}

std::vector<SendAction> Senders::detach(FilterId filter) {
    std::lock_guard guard(entries_lock_);
    Entry* entry = find(filter);
    if (entry == nullptr) {
        return {};
    }
    // The entry must still be present for `recompute` to report its release of showing, so it is
    // erased only afterwards.
    entry->enabled = false;
    std::vector<SendAction> actions = recompute(entry->parent);
    std::erase_if(entries_, [filter](const Entry& e) { return e.filter == filter; });
    return actions;
}

std::vector<SendAction> Senders::recompute(ParentId parent) {
    std::vector<SendAction> actions;
    bool earlier_enabled = false;
    for (Entry& entry : entries_) {
        if (entry.parent != parent) {
            continue;
        }
        const bool is_active = entry.enabled && !earlier_enabled;
        bool changed = entry.flags->disabled.exchange(!entry.enabled) != !entry.enabled;
        // The exchange stands left of `||` so that it always runs; on the right, an earlier change
        // would skip the store.
        changed = (entry.flags->active.exchange(is_active) != is_active) || changed;
        int showing_change = 0;
        if (entry.showing != is_active) {
            entry.showing = is_active;
            showing_change = is_active ? 1 : -1;
            changed = true;
        }
        if (changed) {
            actions.push_back(SendAction{parent, entry.filter, showing_change});
        }
        earlier_enabled = earlier_enabled || entry.enabled;
    }
    // With A and B enabled, disabling A collects A's -1, then B's +1; this puts B first.
    std::stable_partition(actions.begin(), actions.end(),
                          [](const SendAction& action) { return action.showing_change > 0; });
    return actions;
}

// The pointer holds only until `entries_` grows or erases, so callers use it under the same lock.
Senders::Entry* Senders::find(FilterId filter) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [filter](const Entry& e) { return e.filter == filter; });
    return it == entries_.end() ? nullptr : &*it;
}

Senders& senders() {
    static Senders registry;
    return registry;
}

} // namespace obs_camera_plugin::send
