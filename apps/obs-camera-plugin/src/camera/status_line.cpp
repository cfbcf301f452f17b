/*
 * Words the status line and takes the direct service's feed status into CameraStatus. The order of
 * the tests in status_line is their precedence: a live picture hides any message, a message hides
 * a wait for Allow, and both hide a hub that does not answer. What the target is waiting for comes
 * last.
 */
#include "camera/status.hpp"

namespace obs_camera_plugin {

using hub::Camera;
using hub::Holder;
using hub::Listing;
using hub::Target;

// Spelled out, since `direct` is also a member of CameraStatus.
using FeedStatus = ::obs_camera_plugin::direct::DirectStatus;

namespace {

// Joins several lambdas into one visitor; std::visit then calls the one that takes the type the
// variant holds.
template <class... Cases> struct Overloaded : Cases... { using Cases::operator()...; };
template <class... Cases> Overloaded(Cases...) -> Overloaded<Cases...>;

std::string waiting_for(const std::string& name) {
    return "Waiting for " + name;
}

// The listing is searched first, so its name wins over that of a phone with the same id. The
// pointer leads into the listing or the phones and is null when neither has the id.
const std::string* camera_name(const Listing* listing, std::span<const direct::Phone> phones,
                               const std::string& id) {
    if (listing != nullptr) {
        for (const Camera& camera : listing->cameras) {
            if (camera.id == id) {
                return &camera.name;
            }
        }
    }
    for (const direct::Phone& phone : phones) {
        if (phone.id == id) {
            return &phone.name;
        }
    }
    return nullptr;
}

} // namespace

void CameraStatus::direct(const FeedStatus& status) {
    // Waiting and Admitted leave the message alone, so the reason an earlier feed ended stays on
    // show until pictures stream again. An end without a reason keeps it as well.
    std::visit(Overloaded{
                   [&](const FeedStatus::Waiting&) { allow.reset(); },
                   [&](const FeedStatus::Admitted& admitted) { allow = admitted.name; },
                   [&](const FeedStatus::Streaming&) {
                       message.reset();
                       allow.reset();
                   },
                   [&](const FeedStatus::Ended& ended) {
                       if (ended.reason) {
                           message = ended.reason;
                       }
                       allow.reset();
                   },
               },
               static_cast<const FeedStatus::variant&>(status));
}

std::string status_line(const Target& target, const Listing* listing, bool listing_failed,
                        std::span<const direct::Phone> phones, const CameraStatus& state) {
    if (target.role.empty() && target.camera.empty()) {
        return "No camera chosen";
    }
    if (state.live) {
        return "Live";
    }
    if (state.message) {
        return *state.message;
    }
    if (state.allow) {
        return "Waiting for Allow on " + *state.allow;
    }
    bool names_hub = !target.hub.empty() || !target.key.empty() || !target.meet.empty();
    if (names_hub && (listing_failed || state.unanswered)) {
        return "Orvanta isn't answering";
    }
    if (!target.role.empty()) {
        std::optional<Holder> holder =
            listing != nullptr ? listing->holder(target.role) : std::nullopt;
        // Without a listing it is unknown who holds the role, so that case falls through to the
        // general wait below.
        if (listing != nullptr && !holder) {
            return "No camera has this role";
        }
        if (holder && holder->name) {
            return waiting_for(*holder->name);
        }
        return "Waiting for the camera";
    }
    if (const std::string* name = camera_name(listing, phones, target.camera)) {
        return waiting_for(*name);
    }
    return "Waiting for the camera";
}

} // namespace obs_camera_plugin
