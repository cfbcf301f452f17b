/*
 * Fills one obs_source_info for the camera, the replay source and the send filter, and passes it
 * to libobs, which then calls the module through the function pointers set here. Functions that
 * run without an instance's record (name, create, defaults) go through plain_callback; the ones
 * that work on a record go through callback. A pointer left unset stays null from the `info{}`
 * initialisation, and OBS then treats that callback as not offered.
 */
#include "obs/registration.hpp"

#include "obs/callback_bridge.hpp"
#include "obs/input_record.hpp"
#include "obs/module_text.hpp"
#include "obs/properties_view.hpp"
#include "obs/send_filter.hpp"
#include "obs/settings_data.hpp"

#include <obs-module.h>

namespace obs_camera_plugin {
namespace {

const char* get_name(void*) {
    return module_text("BrannovaleCamera");
}
const char* replay_name(void*) {
    return module_text("BrannovaleReplay");
}

void register_camera() {
    obs_source_info info{};
    // Saved scene collections refer to a source type by this id, so changing it would cut existing
    // sources off from their type.
    info.id = "brannovale_camera";
    info.type = OBS_SOURCE_TYPE_INPUT;
    info.output_flags =
        OBS_SOURCE_VIDEO | OBS_SOURCE_AUDIO | OBS_SOURCE_ASYNC | OBS_SOURCE_DO_NOT_DUPLICATE;
    info.icon_type = OBS_ICON_TYPE_CAMERA;
    info.get_name = plain_callback<&get_name>;
    info.create = plain_callback<&create_camera>;
    info.destroy = callback<&destroy<CameraSourceState>>;
    info.get_defaults = plain_callback<&get_defaults>;
    info.get_properties = callback<&get_properties>;
    info.update = callback<&update_camera>;
    info.activate = callback<&activate>;
    info.deactivate = callback<&deactivate>;
    obs_register_source(&info);
}

// Unlike the camera this type declares no audio output, and it sets neither activate nor
// deactivate, so OBS does not tell it when it goes on or off program.
void register_replay() {
    obs_source_info info{};
    info.id = "brannovale_replay";
    info.type = OBS_SOURCE_TYPE_INPUT;
    info.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_ASYNC | OBS_SOURCE_DO_NOT_DUPLICATE;
    info.icon_type = OBS_ICON_TYPE_MEDIA;
    info.get_name = plain_callback<&replay_name>;
    info.create = plain_callback<&create_replay>;
    info.destroy = callback<&destroy<ReplaySourceState>>;
    info.get_defaults = plain_callback<&replay_defaults>;
    info.get_properties = callback<&replay_properties>;
    info.update = callback<&update_replay>;
    obs_register_source(&info);
}

// A synchronous video filter: it has no async flag, so OBS draws it through video_render, and
// video_tick is where it finds its parent and attaches.
void register_send_filter() {
    obs_source_info info{};
    info.id = "brannovale_send";
    info.type = OBS_SOURCE_TYPE_FILTER;
    info.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_SRGB;
    info.icon_type = OBS_ICON_TYPE_UNKNOWN;
    info.get_name = plain_callback<&send::get_name>;
    info.create = plain_callback<&send::create>;
    info.destroy = callback<&send::destroy>;
    info.get_defaults = plain_callback<&send::get_defaults>;
    info.get_properties = callback<&send::get_properties>;
    info.update = callback<&send::update>;
    info.video_tick = callback<&send::video_tick>;
    info.video_render = callback<&send::video_render>;
    info.filter_remove = callback<&send::filter_remove>;
    info.video_get_color_space = callback<&send::color_space>;
    // obs_register_source passes the size of the record of the headers we
    // build against; older libobs drops a type whose record is larger than its
    // own, so the record is never padded for a newer one.
    obs_register_source(&info);
}

} // namespace

void register_sources() {
    register_camera();
    register_replay();
    register_send_filter();
}

} // namespace obs_camera_plugin
