#include "obs/send_filter.hpp"

#include "obs/callback_bridge.hpp"
#include "obs/properties_view.hpp"
#include "obs/settings_data.hpp"

namespace obs_camera_plugin::send {

const char* get_name(void*) {
    return "Send to Brannovale";
}

void get_defaults(obs_data_t* settings) {
    obs_data_set_default_string(settings, "hub", "");
    obs_data_set_default_string(settings, "hub_id", "");
    obs_data_set_default_string(settings, "version", settings_version);
}

void* create(obs_data_t* settings, obs_source_t* source) {
    auto filter = new Filter;
    filter->source = source;
    filter->inner.hub = text(settings, "hub");
    filter->inner.hub_id = text(settings, "hub_id");
    filter->enable_signal.Connect(obs_source_get_signal_handler(source), "enable",
                                  callback<&enabled>, filter);
    return filter;
}

void destroy(Filter& filter) {
    filter.enable_signal.Disconnect();
    delete &filter;
}

void update(Filter& filter, obs_data_t* settings) {
    std::lock_guard guard(filter.lock);
    filter.inner.hub = text(settings, "hub");
    filter.inner.hub_id = text(settings, "hub_id");
}

obs_properties_t* get_properties(Filter* filter) {
    if (filter != nullptr) {
        // Not attached to a sending session: nothing to report.
        set_status_default(filter->source, "");
    }
    obs_properties_t* props = obs_properties_create();
    obs_properties_add_text(props, "status", "Status", OBS_TEXT_INFO);
    return props;
}

void video_render(Filter& filter, gs_effect_t*) {
    obs_source_skip_video_filter(filter.source);
}

gs_color_space color_space(Filter& filter, size_t count, const gs_color_space* preferred) {
    return obs_source_get_color_space(obs_filter_get_target(filter.source), count, preferred);
}

// Not attached to a sending session: there is nothing to stop.
void filter_remove(Filter&, obs_source_t*) {}

// Without an attachment the filter has no sender entry to enable.
void enabled(Filter&, calldata_t*) {}

} // namespace obs_camera_plugin::send
