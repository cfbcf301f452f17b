// The send filter as OBS sees it: its record, settings and callbacks.
#pragma once

#include "base/guarded.hpp"
#include "obs/send_capture.hpp"
#include "send/link.hpp"

#include <cstdint>
#include <memory>
#include <obs.h>
#include <obs.hpp>
#include <string>
#include <thread>

namespace obs_camera_plugin::send {

// What exists while the filter is attached to a parent. Its address is the
// data of the rendered and audio callbacks, which are removed before it goes.
struct Attachment {
    std::shared_ptr<Link> link;
    obs_source_t* parent = nullptr; // an id only: the registry's ParentId
    OBSWeakSourceAutoRelease weak_parent;
    OBSSignal rename_signal;
    bool hears = false; // the audio capture callback is installed
    std::uint32_t sample_rate = 48000;
    std::uint32_t channels = 2;
    Capture capture; // graphics thread only
};

// What a send filter's callbacks share, behind the filter's lock. The links
// lock and the senders registry's are taken with it held, never the other
// way round.
struct FilterState {
    LinkSettings settings;
    std::unique_ptr<Attachment> attachment;
    // The last attachment's session thread; joined by the next attach or by
    // destroy.
    std::thread session;
    // The parent whose session thread could not be started; an id only.
    obs_source_t* failed_parent = nullptr;
};

// The record OBS hands back to every callback of a send filter.
struct Filter {
    obs_source_t* source = nullptr; // the filter's own source; not owned
    Guarded<FilterState> state;
    OBSSignal enable_signal;
};

const char* get_name(void* type_data);
void get_defaults(obs_data_t* settings);
void* create(obs_data_t* settings, obs_source_t* source);
void destroy(Filter& filter);
void update(Filter& filter, obs_data_t* settings);
obs_properties_t* get_properties(Filter* filter);
void video_tick(Filter& filter, float seconds);
void video_render(Filter& filter, gs_effect_t* effect);
gs_color_space color_space(Filter& filter, size_t count, const gs_color_space* preferred);
void filter_remove(Filter& filter, obs_source_t* parent);
void enabled(Filter& filter, calldata_t* data);

// After every drawn frame, on the graphics thread.
void rendered(Attachment& attachment);
// The parent's sound, on OBS's audio thread.
void heard(Attachment& attachment, obs_source_t* parent, const audio_data* audio, bool muted);
// The parent's "rename" signal.
void renamed(Attachment& attachment, calldata_t* data);

} // namespace obs_camera_plugin::send
