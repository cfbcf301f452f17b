// Bridges OBS's C callback table to C++ functions that take our record by
// reference. Nothing may unwind into libobs, hence noexcept at the boundary.
#pragma once

#include <type_traits>

namespace obs_camera_plugin {

template <auto Function> struct Callback;

// Function(Record&, args...) becomes a C callback (void* data, args...).
template <class R, class Record, class... Args, R (*Function)(Record&, Args...)>
struct Callback<Function> {
    static R call(void* data, Args... args) noexcept {
        return Function(*static_cast<Record*>(data), args...);
    }
};

// Function(Record*, args...) for callbacks whose data may be null.
template <class R, class Record, class... Args, R (*Function)(Record*, Args...)>
struct Callback<Function> {
    static R call(void* data, Args... args) noexcept {
        return Function(static_cast<Record*>(data), args...);
    }
};

template <auto Function> inline constexpr auto callback = &Callback<Function>::call;

} // namespace obs_camera_plugin
