// The camera id a send filter gives the source it sends. One rule for the
// filter, the tests and the tools, on every libobs from 29.0 on:
//   1. an id kept in the source's private settings under
//      "brannovale_camera_id" wins: libobs before 29.1 has no source UUID,
//      so the filter made one and kept it there, and a scene collection saved
//      then keeps that id when a newer OBS opens it (the hub must not see a
//      new camera after an upgrade);
//   2. else libobs's own UUID of the source, which OBS saves with the scene
//      collection;
//   3. else (libobs 29.0, nothing kept yet) none: the filter makes one.
#pragma once

#include <obs.h>
#include <string>

namespace obs_camera_plugin {

// The source's camera id by rules 1 and 2; empty when it has none yet.
std::string camera_id_of(obs_source_t* source);

// The source's camera id, made and kept in its private settings (rule 3)
// when it has none yet. Called by the filter alone, which sends the source.
std::string give_camera_id(obs_source_t* source);

} // namespace obs_camera_plugin
