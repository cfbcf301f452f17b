// libobs functions that 29.0 lacks: taken directly where the headers built
// against declare them, else looked up in the running process once, so that
// a build against 29.0 still uses them in a newer libobs.
#pragma once

#include <cstdint>
#include <obs.h>

namespace obs_camera_plugin {

using RenderedCallback = void (*)(void* data);

struct ObsSymbols {
    // libobs 29.1 and later: called after the frame is drawn; null before.
    void (*add_main_rendered_callback)(RenderedCallback callback, void* data) = nullptr;
    void (*remove_main_rendered_callback)(RenderedCallback callback, void* data) = nullptr;
};

// Looked up on first use.
const ObsSymbols& obs_symbols();

// The main render callback's form of `Callback`: called at the same point of
// the frame (after it is drawn, on the graphics thread); the size is unused.
template <RenderedCallback Callback> void render_hop(void* data, uint32_t, uint32_t) {
    Callback(data);
}

// Has `Callback` called after every drawn frame, on the graphics thread: the
// rendered callback where libobs has it, else the main render callback.
template <RenderedCallback Callback> void add_rendered_callback(void* data) {
    const ObsSymbols& symbols = obs_symbols();
    if (symbols.add_main_rendered_callback != nullptr) {
        symbols.add_main_rendered_callback(Callback, data);
    } else {
        obs_add_main_render_callback(&render_hop<Callback>, data);
    }
}

template <RenderedCallback Callback> void remove_rendered_callback(void* data) {
    const ObsSymbols& symbols = obs_symbols();
    if (symbols.remove_main_rendered_callback != nullptr) {
        symbols.remove_main_rendered_callback(Callback, data);
    } else {
        obs_remove_main_render_callback(&render_hop<Callback>, data);
    }
}

} // namespace obs_camera_plugin
