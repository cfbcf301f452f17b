// A rectangle source ("test_solid") for tests that need a source with a
// picture of a known colour and size: white, or the setting "color"
// (0xRRGGBB); square (solid_size), or the settings "width" and "height",
// which an update changes (the colour is kept from creation). Registered in the running libobs on
// first use.
#pragma once

#include <atomic>
#include <cstdint>
#include <graphics/vec4.h>
#include <obs.h>

namespace obs_camera_plugin::testing {

inline constexpr std::uint32_t solid_size = 64; // square: bars left and right

struct Solid {
    vec4 color;
    // Written by updates, read by OBS's video and graphics threads.
    std::atomic<std::uint32_t> width{solid_size};
    std::atomic<std::uint32_t> height{solid_size};
};

// The size only: the colour stays the one it was created with.
inline void solid_update(void* data, obs_data_t* settings) noexcept {
    auto* solid = static_cast<Solid*>(data);
    solid->width = static_cast<std::uint32_t>(obs_data_get_int(settings, "width"));
    solid->height = static_cast<std::uint32_t>(obs_data_get_int(settings, "height"));
}
inline void* solid_create(obs_data_t* settings, obs_source_t*) noexcept {
    const auto rgb = static_cast<std::uint32_t>(obs_data_get_int(settings, "color"));
    auto* solid = new Solid;
    vec4_set(&solid->color, static_cast<float>((rgb >> 16) & 0xFF) / 255.0f,
             static_cast<float>((rgb >> 8) & 0xFF) / 255.0f,
             static_cast<float>(rgb & 0xFF) / 255.0f, 1.0f);
    solid_update(solid, settings);
    return solid;
}
inline void solid_destroy(void* data) noexcept {
    delete static_cast<Solid*>(data);
}
inline void solid_defaults(obs_data_t* settings) noexcept {
    obs_data_set_default_int(settings, "color", 0xFFFFFF);
    obs_data_set_default_int(settings, "width", solid_size);
    obs_data_set_default_int(settings, "height", solid_size);
}
inline const char* solid_name(void*) noexcept {
    return "solid";
}
inline std::uint32_t solid_width(void* data) noexcept {
    return static_cast<Solid*>(data)->width;
}
inline std::uint32_t solid_height(void* data) noexcept {
    return static_cast<Solid*>(data)->height;
}
inline void solid_render(void* data, gs_effect_t*) noexcept {
    auto* solid = static_cast<Solid*>(data);
    gs_effect_t* effect = obs_get_base_effect(OBS_EFFECT_SOLID);
    gs_effect_set_vec4(gs_effect_get_param_by_name(effect, "color"), &solid->color);
    while (gs_effect_loop(effect, "Solid")) {
        gs_draw_sprite(nullptr, 0, solid->width, solid->height);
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
    info.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_CUSTOM_DRAW;
    info.get_name = solid_name;
    info.create = solid_create;
    info.destroy = solid_destroy;
    info.get_defaults = solid_defaults;
    info.update = solid_update;
    info.get_width = solid_width;
    info.get_height = solid_height;
    info.video_render = solid_render;
    obs_register_source(&info);
}

} // namespace obs_camera_plugin::testing
