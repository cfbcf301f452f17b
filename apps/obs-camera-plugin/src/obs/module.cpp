// The exported entry points OBS looks up in the module.
#include "base/lib.hpp"
#include "direct/direct.hpp"
#include "obs/module_text.hpp"
#include "obs/obs_host.hpp"
#include "obs/registration.hpp"

#include <atomic>

#include <obs-module.h>

using namespace obs_camera_plugin;

namespace {

// Set by obs_module_set_pointer; the module handle OBS gave us.
std::atomic<obs_module_t*> MODULE{nullptr};

} // namespace

extern "C" {

MODULE_EXPORT void obs_module_set_pointer(obs_module_t* module) {
    MODULE.store(module);
}

MODULE_EXPORT obs_module_t* obs_current_module(void) {
    return MODULE.load();
}

// The names and labels OBS shows come from data/locale/<language>.ini, with
// en-US.ini for whatever a language's file lacks.
OBS_MODULE_USE_DEFAULT_LOCALE("brannovale-camera", "en-US")

// libobs refuses a module that claims a newer API than its own, so claim the
// API of the headers we were built against.
MODULE_EXPORT uint32_t obs_module_ver(void) {
    return LIBOBS_API_VER;
}

MODULE_EXPORT const char* obs_module_name(void) {
    return "Brannovale OBS plugin";
}

MODULE_EXPORT bool obs_module_load(void) {
    connect_to_obs(MODULE.load());
    set_text_lookup(obs_module_text);
    log(log_info, "version " BRANNOVALE_VERSION " loaded");
    load_cable_switch();
    register_sources();
    return true;
}

MODULE_EXPORT void obs_module_unload(void) {
    direct::stop_direct();
}
}
