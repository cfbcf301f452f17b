// A square source ("test_solid") for tests that need a source with a picture
// of a known colour: white, or the setting "color" (0xRRGGBB); registered in
// the running libobs on first use.
#pragma once

#include <cstdint>
#include <graphics/vec4.h>
#include <obs.h>

namespace obs_camera_plugin::testing {

inline constexpr std::uint32_t solid_size = 64; // square: bars left and right

// Private data of one source: solid_create allocates it and solid_destroy frees it.
struct Solid {
    vec4 color;
};

// The colour is read here only, and no update callback is registered, so later setting changes
// don't reach an existing source.
inline void* solid_create(obs_data_t* settings, obs_source_t*) noexcept {
    const auto rgb = static_cast<std::uint32_t>(obs_data_get_int(settings, "color"));
    auto* solid = new Solid;
    // Each byte becomes 0 to 1: 0xFF8000 gives red 1.0, green 0.502, blue 0.0, and alpha is fixed
    // at 1.
    vec4_set(&solid->color, static_cast<float>((rgb >> 16) & 0xFF) / 255.0f,
             static_cast<float>((rgb >> 8) & 0xFF) / 255.0f,
             static_cast<float>(rgb & 0xFF) / 255.0f, 1.0f);
    return solid;
}
inline void solid_destroy(void* data) noexcept {
    delete static_cast<Solid*>(data);
}
// Without this default an unset colour would read as 0, which is black.
inline void solid_defaults(obs_data_t* settings) noexcept {
    obs_data_set_default_int(settings, "color", 0xFFFFFF);
}
inline const char* solid_name(void*) noexcept {
    return "solid";
}
inline std::uint32_t solid_extent(void*) noexcept {
    return solid_size;
}
inline void solid_render(void* data, gs_effect_t*) noexcept {
    gs_effect_t* effect = obs_get_base_effect(OBS_EFFECT_SOLID);
    gs_effect_set_vec4(gs_effect_get_param_by_name(effect, "color"),
                       &static_cast<Solid*>(data)->color);
    // The loop starts and ends each pass; with no texture, the sprite takes its size from the
    // arguments.
    while (gs_effect_loop(effect, "Solid")) {
        gs_draw_sprite(nullptr, 0, solid_size, solid_size);
    }
}

inline void register_solid() {
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    obs_source_info info{};
    info.id = "test_solid";
    info.type = OBS_SOURCE_TYPE_INPUT;
    // Custom draw keeps libobs from wrapping the callback in its default effect, so solid_render
    // can run its own.
    info.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_CUSTOM_DRAW;
    info.get_name = solid_name;
    info.create = solid_create;
    info.destroy = solid_destroy;
    info.get_defaults = solid_defaults;
    info.get_width = solid_extent;
    info.get_height = solid_extent;
    info.video_render = solid_render;
    obs_register_source(&info);
}

} // namespace obs_camera_plugin::testing
