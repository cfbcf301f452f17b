/*
 * Builds the JSON camera listing and looks up cameras and roles by their identifiers. Synthetic
 * cameras and roles come from the options, while the caller passes in the cameras streaming at
 * that moment, so a role's live state is worked out anew for each call. The lookups are linear and
 * return pointers into the caller's data, or null when nothing fits.
 */
#include "listing.hpp"

#include <nlohmann/json.hpp>

namespace hub_sim {
namespace {

bool matches(const Query& query, std::string_view key, const std::string& value) {
    auto wanted = query_value(query, key);
    // A key the query lacks sets no condition, so a request without filters gets all roles.
    return !wanted || *wanted == value;
}

const IngestedCamera* find_ingested(std::span<const IngestedCamera> ingested, std::string_view id) {
    for (const IngestedCamera& camera : ingested) {
        if (camera.id == id) {
            return &camera;
        }
    }
    return nullptr;
}

} // namespace

const CameraSetup* find_camera(const Options& options, std::string_view id) {
    for (const CameraSetup& camera : options.cameras) {
        if (camera.id == id) {
            return &camera;
        }
    }
    return nullptr;
}

const RoleSetup* find_role(const Options& options, std::string_view meet, std::string_view day,
                           std::string_view platform, std::string_view role) {
    for (const RoleSetup& holder : options.roles) {
        // All four parts must be equal. If two roles share them, the first on the command line
        // wins, though the listing shows both.
        if (holder.meet == meet && holder.day == day && holder.platform == platform &&
            holder.role == role) {
            return &holder;
        }
    }
    return nullptr;
}

std::string listing_json(const Options& options, const Query& query,
                         std::span<const IngestedCamera> ingested) {
    nlohmann::json cameras = nlohmann::json::array();
    for (const CameraSetup& camera : options.cameras) {
        // Lists of pairs that start with a string become JSON objects.
        cameras.push_back({{"id", camera.id}, {"name", camera.name}, {"live", camera.live}});
    }
    for (const IngestedCamera& camera : ingested) {
        cameras.push_back({{"id", camera.id}, {"name", camera.name}, {"live", true}});
    }
    nlohmann::json roles = nlohmann::json::array();
    for (const RoleSetup& role : options.roles) {
        if (!matches(query, "meetId", role.meet) || !matches(query, "dayId", role.day) ||
            !matches(query, "platformId", role.platform)) {
            continue;
        }
        // The holder starts as not live, which stands if its camera is in neither list.
        nlohmann::json holder = {{"role", role.role}, {"live", false}};
        if (role.camera) {
            holder["cameraId"] = *role.camera;
            // Synthetic cameras are searched first, so their name and live flag win over an
            // ingested camera with the same id.
            if (const CameraSetup* camera = find_camera(options, *role.camera)) {
                holder["name"] = camera->name;
                holder["live"] = camera->live;
            } else if (const IngestedCamera* camera = find_ingested(ingested, *role.camera)) {
                holder["name"] = camera->name;
                holder["live"] = true;
            }
        }
        roles.push_back(std::move(holder));
    }
    return nlohmann::json{{"cameras", std::move(cameras)}, {"roles", std::move(roles)}}.dump();
}

} // namespace hub_sim
