/*
 * Fills the table of optional libobs functions, by address or by name depending on the headers
 * built against. The header's add and remove helpers each test their own pointer, so the two must
 * be both set or both null.
 */
#include "obs/obs_symbols.hpp"

#include <dlfcn.h>

namespace obs_camera_plugin {
namespace {

#if LIBOBS_API_VER >= MAKE_SEMANTIC_VERSION(29, 1, 0)
// The headers declare them: the libobs this build needs has them.
ObsSymbols find_symbols() {
    ObsSymbols found;
    found.add_main_rendered_callback = &obs_add_main_rendered_callback;
    found.remove_main_rendered_callback = &obs_remove_main_rendered_callback;
    return found;
}
#else
template <class F> F look_up(const char* name) {
    // Searches what the running process has loaded, and gives null for a missing name.
    return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

ObsSymbols find_symbols() {
    ObsSymbols found;
    found.add_main_rendered_callback =
        look_up<decltype(found.add_main_rendered_callback)>("obs_add_main_rendered_callback");
    found.remove_main_rendered_callback =
        look_up<decltype(found.remove_main_rendered_callback)>("obs_remove_main_rendered_callback");
    // With just one found, a callback could be added by one route and removed by the other,
    // leaving it registered.
    if (found.add_main_rendered_callback == nullptr ||
        found.remove_main_rendered_callback == nullptr) {
        found.add_main_rendered_callback = nullptr;
        found.remove_main_rendered_callback = nullptr;
    }
    return found;
}
#endif

} // namespace

const ObsSymbols& obs_symbols() {
    // Initialised once even with several threads calling, and unchanged after that, so adding and
    // removing choose the same route.
    static const ObsSymbols symbols = find_symbols();
    return symbols;
}

} // namespace obs_camera_plugin
