/*
 * Draws an RGB frame twice through libobs's effect, once for luma and once for chroma, after
 * setting the matrix rows that each pass needs. make must have returned true before convert runs,
 * because convert uses the effect and both targets unchecked. convert borrows the caller's
 * graphics state: it saves the render target, viewport and projection first and puts them back
 * last.
 */
#include "obs/nv12_conversion.hpp"

#include <graphics/vec4.h>
#include <util/bmem.h>

namespace obs_camera_plugin::send {
namespace {

// RGB to Y'CbCr, BT.709, limited range: luma 16-235, chroma 16-240 around 128.
constexpr float KR = 0.2126f;
constexpr float KB = 0.0722f;
// The three weights add up to 1, so white gives 219/255 + 16/255 = 235/255, the top of
// limited-range luma.
constexpr float KG = 1.0f - KR - KB;
constexpr float LUMA_SCALE = 219.0f / 255.0f;
constexpr float CHROMA_SCALE = 224.0f / 255.0f;

// Sets one matrix row: the weights of red, green and blue in x, y and z, and the constant added to
// their sum in w.
void set_row(gs_effect_t* effect, const char* name, float r, float g, float b, float offset) {
    vec4 row;
    vec4_set(&row, r, g, b, offset);
    gs_effect_set_vec4(gs_effect_get_param_by_name(effect, name), &row);
}

// Draws the technique over all of `target` (a full-screen triangle).
void draw_plane(gs_effect_t* effect, gs_texture_t* target, const char* technique_name) {
    gs_technique_t* technique = gs_effect_get_technique(effect, technique_name);
    const std::uint32_t width = gs_texture_get_width(target);
    const std::uint32_t height = gs_texture_get_height(target);
    gs_set_render_target(target, nullptr);
    gs_ortho(0.0f, static_cast<float>(width), 0.0f, static_cast<float>(height), -100.0f, 100.0f);
    gs_set_viewport(0, 0, static_cast<int>(width), static_cast<int>(height));
    const std::size_t passes = gs_technique_begin(technique);
    for (std::size_t pass = 0; pass < passes; ++pass) {
        gs_technique_begin_pass(technique, pass);
        gs_draw(GS_TRIS, 0, 3);
        gs_technique_end_pass(technique);
    }
    gs_technique_end(technique);
}

} // namespace

bool Nv12Conversion::make(std::uint32_t width, std::uint32_t height) {
    // A complete set is kept whatever size is asked for now; a new size takes effect only after
    // free_gpu.
    if (effect_ != nullptr && luma_ != nullptr && chroma_ != nullptr) {
        return true;
    }
    if (effect_ == nullptr) {
        char* path = obs_find_data_file("format_conversion.effect");
        if (path == nullptr) {
            return false;
        }
        effect_ = gs_effect_create_from_file(path, nullptr);
        // The path is libobs's allocation and is released whether or not the effect loaded.
        bfree(path);
        if (effect_ == nullptr || gs_effect_get_technique(effect_, "NV12_Y") == nullptr ||
            gs_effect_get_technique(effect_, "NV12_UV") == nullptr) {
            free_gpu();
            return false;
        }
    }
    luma_ = gs_texture_create(width, height, GS_R8, 1, nullptr, GS_RENDER_TARGET);
    // Halved both ways with two bytes a texel: 1920x1080 gives 960x540, or 1,036,800 bytes beside
    // 2,073,600 of luma.
    chroma_ = gs_texture_create(width / 2, height / 2, GS_R8G8, 1, nullptr, GS_RENDER_TARGET);
    width_ = width;
    // One missing target releases everything, so the object is either complete or empty and a
    // later make starts over.
    if (luma_ == nullptr || chroma_ == nullptr) {
        free_gpu();
        return false;
    }
    return true;
}

void Nv12Conversion::convert(gs_texture_t* frame) {
    // draw_plane replaces the render target and clears the depth target, so both are remembered
    // here for the end.
    gs_texture_t* target = gs_get_render_target();
    gs_zstencil_t* zstencil = gs_get_zstencil_target();
    gs_viewport_push();
    gs_projection_push();
    gs_enable_blending(false);

    gs_effect_set_texture(gs_effect_get_param_by_name(effect_, "image"), frame);
    set_row(effect_, "color_vec0", KR * LUMA_SCALE, KG * LUMA_SCALE, KB * LUMA_SCALE,
            16.0f / 255.0f);
    draw_plane(effect_, luma_, "NV12_Y");

    gs_effect_set_texture(gs_effect_get_param_by_name(effect_, "image"), frame);
    // These divisors bring B - Y and R - Y to the range -0.5 to 0.5 before scaling. Each chroma
    // row's weights then add up to 0, so any grey lands on 128/255, while pure blue gives Cb (112
    // + 128)/255 = 240/255.
    const float cb = CHROMA_SCALE / (2.0f * (1.0f - KB));
    const float cr = CHROMA_SCALE / (2.0f * (1.0f - KR));
    set_row(effect_, "color_vec1", -KR * cb, -KG * cb, 0.5f * CHROMA_SCALE, 128.0f / 255.0f);
    set_row(effect_, "color_vec2", 0.5f * CHROMA_SCALE, -KG * cr, -KB * cr, 128.0f / 255.0f);
    // The step of one texel across the full-size frame, not across the half-size target being
    // drawn.
    gs_effect_set_float(gs_effect_get_param_by_name(effect_, "width_i"),
                        1.0f / static_cast<float>(width_));
    draw_plane(effect_, chroma_, "NV12_UV");

    gs_enable_blending(true);
    gs_projection_pop();
    gs_viewport_pop();
    gs_set_render_target(target, zstencil);
}

void Nv12Conversion::free_gpu() {
    gs_texture_destroy(luma_);
    gs_texture_destroy(chroma_);
    gs_effect_destroy(effect_);
    // Cleared so that a second call has nothing to destroy and make sees an empty object.
    luma_ = nullptr;
    chroma_ = nullptr;
    effect_ = nullptr;
}

} // namespace obs_camera_plugin::send
