/*
 * Finds a source's camera id, or makes one. camera_id_of just reads: the source's private settings
 * first, then the libobs UUID. give_camera_id starts with the same lookup and, when that comes
 * back empty, writes a random id into the private settings, where the next lookup finds it first.
 */
#include "obs/camera_id.hpp"

#include <array>
#include <cstdint>
#include <obs.hpp>
#include <random>

#if LIBOBS_API_VER < MAKE_SEMANTIC_VERSION(29, 1, 0)
#include <dlfcn.h>
#endif

namespace obs_camera_plugin {
namespace {

constexpr const char* camera_id_key = "brannovale_camera_id";

std::string kept_id(obs_source_t* source) {
    // The settings object comes with a reference that the wrapper releases on return. The text
    // belongs to that object, so it is copied into the result before the release.
    OBSDataAutoRelease settings = obs_source_get_private_settings(source);
    const char* kept = obs_data_get_string(settings, camera_id_key);
    return kept != nullptr ? kept : "";
}

std::string libobs_uuid(obs_source_t* source) {
#if LIBOBS_API_VER >= MAKE_SEMANTIC_VERSION(29, 1, 0)
    const char* uuid = obs_source_get_uuid(source);
#else
    // Built against 29.0's headers, the module may still run in a newer
    // libobs that has UUIDs.
    using GetUuid = const char* (*)(const obs_source_t*);
    // Looked up once per process; null in a libobs without the function, which then counts as
    // having no UUID.
    static const auto get_uuid =
        reinterpret_cast<GetUuid>(dlsym(RTLD_DEFAULT, "obs_source_get_uuid"));
    const char* uuid = get_uuid != nullptr ? get_uuid(source) : nullptr;
#endif
    return uuid != nullptr ? uuid : "";
}

// A fresh random id, lower-case 8-4-4-4-12 hex.
std::string random_uuid() {
    std::random_device device;
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        // One 32-bit draw fills four bytes, lowest first: 0x11223344 gives 44 33 22 11.
        std::uint32_t word = device();
        for (std::size_t j = 0; j < 4; ++j) {
            bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
        }
    }
    // The random low four bits stay: 0xab becomes 0x4b. In the next line the low six stay: 0xff
    // becomes 0xbf.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40); // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80); // variant 1
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens go in before these bytes, which is after 8, 12, 16 and 20 hex digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0f];
    }
    return text;
}

} // namespace

std::string camera_id_of(obs_source_t* source) {
    if (std::string kept = kept_id(source); !kept.empty()) {
        return kept;
    }
    return libobs_uuid(source);
}

std::string give_camera_id(obs_source_t* source) {
    if (std::string id = camera_id_of(source); !id.empty()) {
        return id;
    }
    std::string made = random_uuid();
    OBSDataAutoRelease settings = obs_source_get_private_settings(source);
    obs_data_set_string(settings, camera_id_key, made.c_str());
    return made;
}

} // namespace obs_camera_plugin
