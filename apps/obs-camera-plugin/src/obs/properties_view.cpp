/*
 * Builds the property dialogs of the camera and replay sources and keeps the camera picker in step
 * with the stored settings. The "pick" setting is transient: camera_picked splits it into "role"
 * and "camera", removes it, and puts the current choice back as its default. The status line works
 * through a default as well, since an info text shows its setting's value.
 */
#include "obs/properties_view.hpp"

#include "camera/view.hpp"
#include "hub/target.hpp"
#include "obs/module_text.hpp"
#include "obs/settings_data.hpp"
#include "replay/status.hpp"

#include <obs.hpp>

namespace obs_camera_plugin {
namespace {

// libobs takes C strings, which end at the first NUL, so such a text would arrive cut short and
// could mean something else.
bool holds_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

} // namespace

void set_status_default(obs_source_t* source, std::string_view text) {
    std::string shown = status_markup(text);
    OBSDataAutoRelease settings = obs_source_get_settings(source);
    // Set as a default and not as a user value, so the status is not saved among the source's
    // settings.
    obs_data_set_default_string(settings, "status", shown.c_str());
}

void fill_camera_properties(obs_property_t* list, CameraRecord* record, bool fetch_now) {
    CameraView view = camera_view(record != nullptr ? &record->input->shared() : nullptr,
                                  picker_texts(), fetch_now);
    for (const PickerRow& row : view.rows) {
        // A NUL in either text blanks both, so the row keeps its place but carries no partial
        // label or value.
        bool clean = !holds_nul(row.label) && !holds_nul(row.value);
        obs_property_list_add_string(list, clean ? row.label.c_str() : "",
                                     clean ? row.value.c_str() : "");
    }
    if (record != nullptr) {
        set_status_default(record->source, view.status);
    }
}

bool refresh_camera(obs_properties_t* props, obs_property_t*, void* data) {
    obs_property_t* list = obs_properties_get(props, "pick");
    // Filling appends rows, so without this the old ones would stay above the new.
    obs_property_list_clear(list);
    // The hub is asked again at once; its answer comes with a later rebuild.
    fill_camera_properties(list, static_cast<CameraRecord*>(data), true);
    // True has OBS rebuild the dialog's widgets, which brings up the new rows and status.
    return true;
}

bool camera_picked(obs_properties_t*, obs_property_t*, obs_data_t* settings) {
    // Without a fresh pick, the stored role and camera stay as they are and just the default is
    // worked out again.
    if (obs_data_has_user_value(settings, "pick")) {
        auto [role, camera] = picked(text(settings, "pick"));
        // An empty part removes its key, so a pick that names only a role clears an earlier
        // camera, and the reverse.
        auto store = [&](const char* key, const std::string& value) {
            if (!value.empty() && !holds_nul(value)) {
                obs_data_set_string(settings, key, value.c_str());
            } else {
                obs_data_unset_user_value(settings, key);
            }
        };
        store("role", role);
        store("camera", camera);
        // A user value left here would hide the default set below and be taken for a new pick on
        // the next call.
        obs_data_unset_user_value(settings, "pick");
    }
    Settings now = read_settings(settings);
    std::string pick;
    // A role wins over a camera: role "main" gives "role:main" whatever the camera is. With
    // neither, the default is empty.
    if (!now.role.empty()) {
        pick = "role:" + now.role;
    } else if (!now.camera.empty()) {
        pick = "camera:" + now.camera;
    }
    obs_data_set_default_string(settings, "pick", pick.c_str());
    return false;
}

obs_properties_t* get_properties(CameraRecord* record) {
    obs_properties_t* props = obs_properties_create();
    obs_property_t* list = obs_properties_add_list(props, "pick", module_text("Camera"),
                                                   OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_STRING);
    obs_property_set_modified_callback(list, camera_picked);
    obs_properties_add_text(props, "status", module_text("Status"), OBS_TEXT_INFO);
    // The record comes back to refresh_camera as its data pointer, null included, which
    // fill_camera_properties accepts.
    obs_properties_add_button2(props, "refresh", module_text("Refresh"), refresh_camera, record);
    obs_properties_add_bool(props, "sound", module_text("EnableSound"));
    fill_camera_properties(list, record);
    return props;
}

obs_properties_t* replay_properties(ReplayRecord* record) {
    // Without a record there is no source to hold a status, so the dialog is built with whatever
    // the setting already has.
    if (record != nullptr) {
        set_status_default(record->source, replay::status(record->input->shared()));
    }
    obs_properties_t* props = obs_properties_create();
    obs_properties_add_text(props, "status", module_text("Status"), OBS_TEXT_INFO);
    return props;
}

} // namespace obs_camera_plugin
