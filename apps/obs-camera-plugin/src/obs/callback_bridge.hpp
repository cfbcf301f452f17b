// Bridges OBS's C callback tables to C++ functions. Nothing may unwind into
// libobs: every call is noexcept at the boundary, and an exception that
// reaches it is logged and turned into the slot's neutral value (nothing,
// null, false, zero).
#pragma once

#include "base/lib.hpp"

#include <exception>
#include <string>
#include <type_traits>

namespace obs_camera_plugin {

namespace bridge {

template <class R> R neutral() {
    if constexpr (!std::is_void_v<R>) {
        return R{};
    }
}

// Runs `body`; an exception is logged once per call and gives `neutral<R>()`.
template <class R, class Body> R guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::exception& error) {
        try {
            log(log_error, std::string("a callback failed: ") + error.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            log(log_error, "a callback failed");
        } catch (...) {
        }
    }
    return neutral<R>();
}

} // namespace bridge

template <auto Function> struct Callback;

// Function(Record&, args...) becomes a C callback (void* data, args...).
template <class R, class Record, class... Args, R (*Function)(Record&, Args...)>
struct Callback<Function> {
    static R call(void* data, Args... args) noexcept {
        return bridge::guarded<R>(
            [&]() -> R { return Function(*static_cast<Record*>(data), args...); });
    }
};

// Function(Record*, args...) for callbacks whose data may be null.
template <class R, class Record, class... Args, R (*Function)(Record*, Args...)>
struct Callback<Function> {
    static R call(void* data, Args... args) noexcept {
        return bridge::guarded<R>(
            [&]() -> R { return Function(static_cast<Record*>(data), args...); });
    }
};

// A record-taking function as a C callback.
template <auto Function> inline constexpr auto callback = &Callback<Function>::call;

// A function that already has the C signature (create, get_name, get_defaults),
// guarded the same way.
template <auto Function> struct PlainCallback;

template <class R, class... Args, R (*Function)(Args...)> struct PlainCallback<Function> {
    static R call(Args... args) noexcept {
        return bridge::guarded<R>([&]() -> R { return Function(args...); });
    }
};

template <auto Function> inline constexpr auto plain_callback = &PlainCallback<Function>::call;

} // namespace obs_camera_plugin
