// What one attached send filter shares between OBS's threads (the filter's
// callbacks, the graphics thread's capture, the audio thread) and its
// session thread. Created on attach; each side holds a share.
#pragma once

#include "base/guarded.hpp"
#include "camera_protocol/wake_signal.hpp"
#include "encode/picture_pool.hpp"
#include "encode/sound_queue.hpp"
#include "send/mailbox.hpp"
#include "send/picture_ring.hpp"
#include "send/senders.hpp"
#include "send/status.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace obs_camera_plugin::send {

// The filter's own settings: where to send.
struct LinkSettings {
    std::string hub{};
    std::string hub_id{};
    friend bool operator==(const LinkSettings&, const LinkSettings&) = default;
};

// Locks: those of settings_, name_ and progress_, each alone.
struct Link {
    Link(LinkSettings first_settings, std::string parent_name)
        : settings_(std::move(first_settings)), name_(std::move(parent_name)) {}
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // Replaces the settings; a change moves the generation on.
    void set_settings(LinkSettings next) {
        const bool changed = settings_.with([&](LinkSettings& settings) {
            if (next == settings) {
                return false;
            }
            settings = std::move(next);
            return true;
        });
        if (!changed) {
            return;
        }
        generation.fetch_add(1);
        wake.wake();
    }
    LinkSettings current_settings() const {
        return settings_.with([](const LinkSettings& settings) { return settings; });
    }

    // The parent's name changed; the camera name follows it.
    void rename(std::string next) {
        name_.with([&](std::string& name) { name = std::move(next); });
        generation.fetch_add(1);
        wake.wake();
    }
    std::string parent_name() const {
        return name_.with([](const std::string& name) { return name; });
    }

    void set_progress(Progress next) {
        progress_.with([&](Progress& progress) { progress = std::move(next); });
    }

    // The status line the filter's properties view shows.
    std::string status() const {
        StatusFacts facts;
        facts.progress = progress_.with([](const Progress& progress) { return progress; });
        facts.disabled = flags->disabled.load();
        facts.active = flags->active.load();
        facts.no_gl = no_gl.load();
        facts.picture_failed = picture_failed.load();
        facts.hub_text_empty = current_settings().hub.empty();
        return send::status(facts);
    }

    // Pictures captured on the graphics thread, for the session thread.
    PictureRing pictures;
    // Sound heard on OBS's audio thread, for the session thread.
    encode::SoundQueue sound;

    // Moves on with every change of settings or name.
    std::atomic<std::uint64_t> generation{0};

    // The session's picture buffers, published for the graphics thread.
    Mailbox<encode::PicturePool> pool;

    // Pools at or below this generation are stale: capture lets them go.
    std::atomic<std::uint64_t> retired{0};

    // Whether this filter is enabled and the one of its parent that sends;
    // written by the registry of senders.
    std::shared_ptr<SendFlags> flags = std::make_shared<SendFlags>();

    std::atomic<bool> wanted{false};      // capture pictures and sound
    std::atomic<bool> has_picture{false}; // the parent has a non-empty picture
    std::atomic<bool> no_gl{false};       // capture cannot work with this renderer
    std::atomic<bool> picture_failed{false};
    std::atomic<bool> stop{false}; // the session thread must end

    // Unparks the session thread.
    camera_protocol::WakeSignal wake;

    // Has the filter's open properties view rebuilt (set by the glue before
    // the session thread starts; best effort).
    std::function<void()> refresh_view;

  private:
    Guarded<LinkSettings> settings_;
    Guarded<std::string> name_;
    Guarded<Progress> progress_;
};

} // namespace obs_camera_plugin::send
