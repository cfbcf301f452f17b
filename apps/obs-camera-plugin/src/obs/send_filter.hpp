// The send filter as OBS sees it: its record, settings and callbacks.
#pragma once

#include "obs/send_capture.hpp"
#include "send/link.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <obs.h>
#include <obs.hpp>
#include <string>
#include <thread>

namespace obs_camera_plugin::send {

// Guarded by the filter's lock.
struct Inner {
    std::string hub;
    std::string hub_id;
};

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

// The record OBS hands back to every callback of a send filter.
struct Filter {
    obs_source_t* source = nullptr; // the filter's own source; not owned
    std::mutex lock;
    Inner inner;
    OBSSignal enable_signal;
    // Guarded by `lock`.
    std::unique_ptr<Attachment> attachment;
    // The last attachment's session thread; joined by the next attach or by
    // destroy. Guarded by `lock`.
    std::thread session;
    // The parent whose session thread could not be started; an id only.
    // Guarded by `lock`.
    obs_source_t* failed_parent = nullptr;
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
