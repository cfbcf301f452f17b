// The camera listing: every camera, and the roles of the platform asked about.
#pragma once

#include "http.hpp"
#include "options.hpp"

#include <string>

namespace hub_sim {

// The JSON body {"cameras":[{id,name,live}],"roles":[{role,cameraId,name,live}]}.
// Roles are filtered by the query's meetId, dayId and platformId (each only
// when given); a role without a camera has no cameraId and no name, and one
// whose camera is unknown has no name and is not live.
std::string listing_json(const Options& options, const Query& query);

// The camera a role holder points at, if the role and the camera are known.
const RoleSetup* find_role(const Options& options, std::string_view meet, std::string_view day,
                           std::string_view platform, std::string_view role);
const CameraSetup* find_camera(const Options& options, std::string_view id);

} // namespace hub_sim
