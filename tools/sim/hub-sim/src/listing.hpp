// The camera listing: every camera, and the roles of the platform asked about.
#pragma once

#include "http.hpp"
#include "options.hpp"

#include <span>
#include <string>

namespace hub_sim {

// A camera streaming to the hub right now.
struct IngestedCamera {
    std::string id;
    std::string name;
};

// The JSON body {"cameras":[{id,name,live}],"roles":[{role,cameraId,name,live}]}.
// The synthetic cameras come first, then the ingested ones (always live).
// Roles are filtered by the query's meetId, dayId and platformId (each only
// when given); a role without a camera has no cameraId and no name, and one
// whose camera is unknown (or not connected) has no name and is not live.
std::string listing_json(const Options& options, const Query& query,
                         std::span<const IngestedCamera> ingested = {});

// The camera a role holder points at, if the role and the camera are known.
const RoleSetup* find_role(const Options& options, std::string_view meet, std::string_view day,
                           std::string_view platform, std::string_view role);
const CameraSetup* find_camera(const Options& options, std::string_view id);

} // namespace hub_sim
