/*
 * Finds optional libobs functions at run time and gives a source an id that stays the same between
 * calls. source_uuid prefers the id libobs reports, then one kept in the source's private
 * settings, and makes and stores a random one only when neither exists. The function table is
 * filled on first use and shared from then on.
 */
#include "obs/obs_symbols.hpp"

#include <array>
#include <cstdint>
#include <dlfcn.h>
#include <obs.hpp>
#include <random>

namespace obs_camera_plugin {
namespace {

// Searches what the process has already loaded and gives null for a name it lacks, so a result
// must be tested before it is called.
template <class F> F look_up(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

ObsSymbols find_symbols() {
    ObsSymbols found;
    found.source_get_uuid = look_up<decltype(found.source_get_uuid)>("obs_source_get_uuid");
    found.add_main_rendered_callback =
        look_up<decltype(found.add_main_rendered_callback)>("obs_add_main_rendered_callback");
    found.remove_main_rendered_callback =
        look_up<decltype(found.remove_main_rendered_callback)>("obs_remove_main_rendered_callback");
    // The pair is kept or dropped together: a callback that could be added but not removed would
    // stay registered after its owner had gone.
    if (found.add_main_rendered_callback == nullptr ||
        found.remove_main_rendered_callback == nullptr) {
        found.add_main_rendered_callback = nullptr;
        found.remove_main_rendered_callback = nullptr;
    }
    return found;
}

constexpr const char* camera_id_key = "brannovale_camera_id";

} // namespace

const ObsSymbols& obs_symbols() {
    // Initialised once even when several threads arrive together, as C++ guarantees for a local
    // static.
    static const ObsSymbols symbols = find_symbols();
    return symbols;
}

std::string random_uuid() {
    std::random_device device;
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        std::uint32_t word = device();
        for (std::size_t j = 0; j < 4; ++j) {
            // Spreads each 32-bit draw over four bytes, lowest first: 0x11223344 becomes 44, 33,
            // 22, 11.
            bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
        }
    }
    // Only the high half is replaced, so 0xab becomes 0x4b and the third group of the text starts
    // with 4.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40); // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80); // variant 1
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Dashes before these bytes give the usual groups of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0f];
    }
    return text;
}

std::string source_uuid(obs_source_t* source) {
    const ObsSymbols& symbols = obs_symbols();
    if (symbols.source_get_uuid != nullptr) {
        const char* uuid = symbols.source_get_uuid(source);
        if (uuid != nullptr && *uuid != '\0') {
            return uuid;
        }
    }
    OBSDataAutoRelease settings = obs_source_get_private_settings(source);
    const char* kept = obs_data_get_string(settings, camera_id_key);
    if (kept != nullptr && *kept != '\0') {
        // `kept` points into `settings`; the returned string copies it before the settings are
        // released.
        return kept;
    }
    std::string made = random_uuid();
    // Stored so that the next call for this source finds the same id instead of making another.
    obs_data_set_string(settings, camera_id_key, made.c_str());
    return made;
}

} // namespace obs_camera_plugin
