/*
 * Builds the properties dialogs of the camera and replay sources. For a camera, a copy of the
 * settings, the phones and the hub's listing become picker rows and a status text, which are then
 * written into the OBS list and the "status" default. A choice in the list passes through the
 * temporary "pick" setting, is split into "role" and "camera", and is then shown again as the
 * default of "pick". The functions also work without a source record, in which case no status
 * default is written.
 */
#include "properties.hpp"

#include "direct/direct.hpp"
#include "lib.hpp"
#include "replay/status.hpp"
#include "source.hpp"

#include <obs.hpp>

namespace obs_camera_plugin {
namespace {

// OBS takes C strings, so a text with a NUL inside would be cut short there.
bool holds_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// The role wins when both are set, the same order camera_picked uses to rebuild the pick.
const std::string& shown_name(const Settings& settings) {
    return settings.role.empty() ? settings.camera : settings.role;
}

bool names_hub(const Settings& settings) {
    return !settings.hub.empty() || !settings.key.empty() || !settings.meet.empty();
}

// The search resumes behind the inserted text, so turning an ampersand into its entity does not
// find the new ampersand again. `from` must not be empty, or the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

} // namespace

// The generation is fetched together with the settings, so that a later change to them can be
// noticed before the cache is written.
CameraView camera_properties(CameraShared* shared) {
    auto [settings, generation] =
        shared != nullptr ? shared->settings() : std::pair<Settings, std::uint64_t>{Settings{}, 0};

    std::vector<direct::Phone> phones;
    if (auto service = direct::direct_service()) {
        service->look();
        phones = service->phones();
    }

    ListingResult listing = settings.cameras();
    CameraView view;
    for (auto& [label, value] : settings.items(listing ? &*listing : nullptr, phones)) {
        view.rows.push_back({std::move(label), std::move(value)});
    }

    if (shared == nullptr) {
        view.status =
            settings.status(listing ? &*listing : nullptr, !listing, phones, hub::CameraState{});
        return view;
    }

    std::optional<std::string> to_log;
    view.status = shared->with_properties([&](CameraProperties& cache) {
        // If the settings changed while the listing was made, these results belong to the old
        // ones: the cache stays as it is and its present text is shown.
        if (shared->stopping() || !shared->current(generation)) {
            return cache.text;
        }
        cache.scope_to(generation);
        // Compared before the catalog is replaced below, so refreshing twice with the same listing
        // error logs it once. Without any hub setting, a failed listing is not logged.
        if (!listing && names_hub(settings)) {
            bool seen = cache.catalog && !cache.catalog->listing &&
                        cache.catalog->listing.error() == listing.error();
            if (!seen) {
                to_log = listing.error();
            }
        }
        cache.catalog = Catalog{phones, listing};
        cache.update_text(settings);
        return cache.text;
    });
    // `to_log` carries the error out of the callback, so the logging happens after with_properties
    // has returned.
    if (to_log) {
        log(log_info, shown_name(settings) + ": " + *to_log);
    }
    return view;
}

// Text without an opening angle bracket is returned unescaped, even if it holds an ampersand.
// Otherwise the ampersands are replaced first, since doing it later would escape the entities made
// for the brackets a second time.
std::string status_markup(std::string_view text) {
    std::string shown(text);
    for (char& c : shown) {
        if (c == '\0') {
            c = ' ';
        }
    }
    if (shown.find('<') == std::string::npos) {
        return shown;
    }
    replace_all(shown, "&", "&amp;");
    replace_all(shown, "<", "&lt;");
    replace_all(shown, ">", "&gt;");
    return "<qt>" + shown + "</qt>";
}

// Written as a default, the status is displayed without becoming a user value of the source.
void set_status_default(obs_source_t* source, std::string_view text) {
    std::string shown = status_markup(text);
    OBSDataAutoRelease settings = obs_source_get_settings(source);
    obs_data_set_default_string(settings, "status", shown.c_str());
}

void fill_camera_properties(obs_property_t* list, Source<Settings>* record) {
    CameraView view = camera_properties(record != nullptr ? record->shared.get() : nullptr);
    for (const PickerRow& row : view.rows) {
        // A NUL in either half blanks both, so a shortened value can never be picked under a full
        // label.
        bool clean = !holds_nul(row.label) && !holds_nul(row.value);
        obs_property_list_add_string(list, clean ? row.label.c_str() : "",
                                     clean ? row.value.c_str() : "");
    }
    if (record != nullptr) {
        set_status_default(record->shared->source(), view.status);
    }
}

// The list is cleared first, or each refresh would append the rows again. Returning true makes OBS
// redraw the dialog.
bool refresh_camera(obs_properties_t* props, obs_property_t*, void* data) {
    obs_property_t* list = obs_properties_get(props, "pick");
    obs_property_list_clear(list);
    fill_camera_properties(list, static_cast<Source<Settings>*>(data));
    return true;
}

// With role "left" and camera "cam2" both stored, the default pick becomes "role:left". The user
// value of "pick" is removed once it is split, so that this default shows through.
bool camera_picked(obs_properties_t*, obs_property_t*, obs_data_t* settings) {
    if (obs_data_has_user_value(settings, "pick")) {
        auto [role, camera] = hub::Target::chosen(text(settings, "pick"));
        auto store = [&](const char* key, const std::string& value) {
            if (!value.empty() && !holds_nul(value)) {
                obs_data_set_string(settings, key, value.c_str());
            } else {
                // Unsetting an empty half drops the earlier choice under that key, which then
                // reads as its empty default.
                obs_data_unset_user_value(settings, key);
            }
        };
        store("role", role);
        store("camera", camera);
        obs_data_unset_user_value(settings, "pick");
    }
    Settings now = read_settings(settings);
    std::string pick;
    if (!now.role.empty()) {
        pick = "role:" + now.role;
    } else if (!now.camera.empty()) {
        pick = "camera:" + now.camera;
    }
    obs_data_set_default_string(settings, "pick", pick.c_str());
    return false;
}

obs_properties_t* get_properties(Source<Settings>* record) {
    obs_properties_t* props = obs_properties_create();
    obs_property_t* list = obs_properties_add_list(props, "pick", "Camera", OBS_COMBO_TYPE_LIST,
                                                   OBS_COMBO_FORMAT_STRING);
    obs_property_set_modified_callback(list, camera_picked);
    obs_properties_add_text(props, "status", "Status", OBS_TEXT_INFO);
    obs_properties_add_button(props, "refresh", "Refresh", refresh_camera);
    obs_properties_add_bool(props, "sound", "Enable sound");
    fill_camera_properties(list, record);
    return props;
}

obs_properties_t* replay_properties(Source<hub::Target>* record) {
    if (record != nullptr) {
        set_status_default(record->shared->source(), replay::status(*record->shared));
    }
    obs_properties_t* props = obs_properties_create();
    obs_properties_add_text(props, "status", "Status", OBS_TEXT_INFO);
    return props;
}

} // namespace obs_camera_plugin
