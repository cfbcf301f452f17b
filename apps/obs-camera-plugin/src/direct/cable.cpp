/*
 * Keeps the registry's record of phones on a cable and passes their connections to feeds. A phone
 * not yet recorded is asked for its request; its camera is then recorded, and the connection goes
 * to the feed listed on the network for that camera or is turned away. Unplugging removes the
 * record. The listening socket is shared between watching and stop under lock_.
 */
#include "direct/cable.hpp"

#include "camera_protocol/ws.hpp"
#include "direct/feed.hpp"
#include "direct/refusal.hpp"

#include <chrono>
#include <string_view>
#include <utility>

namespace obs_camera_plugin::direct {
namespace {

using camera_protocol::Socket;
using PluggedPhone = camera_protocol::usbmux::Phone;

constexpr auto REQUEST_LIMIT = std::chrono::seconds(2);

} // namespace

Cable::Cable(std::shared_ptr<GuardedRegistry> registry, LogFn log)
    : registry_(std::move(registry)), log_(std::move(log)) {}

void Cable::log(const std::string& text) {
    if (log_) {
        log_(text);
    }
}

void Cable::watching(Socket connection) {
    Socket earlier;
    {
        std::lock_guard guard(lock_);
        // A connection that arrives after stop is shut down at once, so the two calls may come in
        // either order.
        if (stopping_.stopped()) {
            connection.shutdown_both();
            return;
        }
        // The replaced socket moves to a variable outside the guarded block, so it is destroyed
        // after the lock is released.
        earlier = std::exchange(listening_, std::move(connection));
    }
}

void Cable::stop() {
    Socket listening;
    {
        std::lock_guard guard(lock_);
        stopping_.stop();
        listening = std::move(listening_);
    }
    listening.shutdown_both();
}

// A recorded device is not asked again until unplugging erases its entry.
bool Cable::wanted(const PluggedPhone& phone) {
    return registry_->phones.with(
        [&](const PhoneRegistry& registry) { return !registry.cable.contains(phone.device); });
}

void Cable::plugged(const PluggedPhone& phone, bool attached) {
    // Plugging in records nothing yet, as the camera is known only once serve has read the
    // request.
    if (attached) {
        return;
    }
    registry_->phones.with([&](PhoneRegistry& registry) {
        if (registry.cable.erase(phone.device) != 0) {
            registry_->note_change(registry);
        }
    });
}

void Cable::serve(const PluggedPhone& phone, Socket connection) {
    auto request = camera_protocol::ws::read_request(connection, REQUEST_LIMIT);
    if (!request) {
        // Nothing is recorded here, so wanted still answers true for this device.
        return;
    }
    // A request without a camera still gets an entry, with a default identity, which keeps the
    // device from being asked again.
    camera_protocol::ws::CameraIdentity identity =
        request->camera.value_or(camera_protocol::ws::CameraIdentity{});
    std::optional<CableHandover> earlier;
    bool handed = false;
    {
        auto registry = registry_->phones.lock();
        // A phone unplugged while its request was read is not recorded: its
        // entry has been removed already and would otherwise stay behind.
        if (!phone.ended()) {
            PhoneRegistry& known = *registry;
            known.cable[phone.device] = identity;
            registry_->note_change(known);
            auto playing = known.on_network.find(identity.id);
            if (playing != known.on_network.end()) {
                // Handed over under the registry lock, so that an attempt leaving
                // the network either no longer lists its feed here or finds
                // the connection when it empties the slot.
                earlier = playing->second->take_handover();
                playing->second->put_handover(
                    CableHandover{std::move(*request), phone.device, std::move(connection)});
                handed = true;
            }
        }
    }
    // A connection the feed had not picked up yet gives way to the newer one and is answered here,
    // outside the registry lock.
    if (earlier) {
        turn_away(earlier->connection);
    }
    if (!handed) {
        turn_away(connection);
    }
}

} // namespace obs_camera_plugin::direct
