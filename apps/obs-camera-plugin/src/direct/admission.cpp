/*
 * Decides whether the phone that sent an upgrade request may serve a feed, and answers it. What
 * the request says about the camera goes into the registry first, even when the phone is then
 * turned down, so later routing can use it. The upgrade is accepted only for the feed's own camera
 * while the feed is open.
 */
#include "direct/service.hpp"

#include "camera_protocol/ws.hpp"
#include "direct/refusal.hpp"

#include <chrono>
#include <mutex>
#include <span>
#include <string_view>

namespace obs_camera_plugin::direct {
namespace {

namespace ws = camera_protocol::ws;
using camera_protocol::Socket;

constexpr std::chrono::seconds WRITE_LIMIT{2};

Admission refused(std::string text) {
    return Admission{Admission::Kind::refused, std::move(text)};
}

} // namespace

Admission Service::admit(Feed& feed, const Route& route, Socket& stream,
                         const ws::Request& request) {
    if (!request.camera) {
        answer_unavailable(stream);
        return refused("the phone's app named no camera");
    }
    const ws::CameraIdentity& camera = *request.camera;
    {
        auto registry = this->registry().lock();
        // The lock covers only these registry updates and is released before anything is written
        // to the phone.
        PhoneRegistry& known = *registry;
        // An address that answers as another camera is not dialled again for
        // this one while the browse still reports it there.
        if (route.is_wifi() && camera.id != feed.id() &&
            !known.is_elsewhere(route.address, feed.id())) {
            known.elsewhere.emplace_back(AddressKey::of(route.address), feed.id());
        }
        if (route.is_usb()) {
            if (auto entry = known.cable.find(route.device); entry != known.cable.end()) {
                // Only an existing entry is updated: unplugging erases it, and adding it back here
                // would leave a cable that is gone on record.
                entry->second = camera;
            }
        }
    }
    if (camera.id != feed.id()) {
        answer_unavailable(stream);
        return refused(camera.name + " answered in its place");
    }
    if (feed.closed()) {
        answer_unavailable(stream);
        return Admission{Admission::Kind::not_admitted, {}};
    }
    // Set before the accept, so that the upgrade answer itself is bound by the limit.
    if (auto limited = stream.set_write_timeout(WRITE_LIMIT); !limited) {
        return refused("the connection was lost: " + limited.error().message);
    }
    const ws::Headers headers{{"brannovale-obs", ws::percent_encode(name())},
                              {"brannovale-obs-id", id()}};
    if (auto answered = ws::accept(stream, request, headers); !answered) {
        return refused("the connection was lost: " + answered.error().message);
    }
    return Admission{Admission::Kind::admitted, camera.name};
}

} // namespace obs_camera_plugin::direct
