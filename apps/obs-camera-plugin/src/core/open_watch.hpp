// Opening a watch through the hub that the source's other threads can break.
#pragma once

#include "base/result.hpp"
#include "camera_protocol/socket.hpp"
#include "core/read_breaker.hpp"
#include "hub/target.hpp"
#include "hub/watch.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace obs_camera_plugin {

// Opens a watch of `url` and registers its socket as the source's read
// breaker, so that a stop or a settings change breaks its reads. None when the
// source is stopping or its settings changed meanwhile. State is the source's
// SourceState.
template <class State>
Result<std::optional<hub::Watch>> open_watch(State& shared, const hub::Target& target,
                                             const std::string& url, std::uint64_t generation) {
    // Until the watch's own socket is registered, a stop or a settings
    // change breaks the opening through this.
    auto breaker = std::make_shared<camera_protocol::WaitBreaker>();
    shared.set_read_breaker(ReadBreaker(breaker));
    if (shared.stopping() || !shared.current(generation)) {
        return std::optional<hub::Watch>();
    }
    auto opened = hub::Watch::open(target, url, breaker.get());
    if (!opened) {
        // Given up on purpose is not an error.
        if (breaker->ended()) {
            return std::optional<hub::Watch>();
        }
        return camera_protocol::unexpected(std::move(opened).error());
    }
    hub::Watch watch = std::move(opened).value();
    auto duplicate = watch.socket().duplicate();
    if (!duplicate) {
        return camera_protocol::unexpected(duplicate.error().message);
    }
    shared.set_read_breaker(std::move(duplicate).value());
    // A settings change or stop before the duplicate was registered could
    // not interrupt anything: look again now that it is.
    if (shared.stopping() || !shared.current(generation)) {
        return std::optional<hub::Watch>();
    }
    return std::optional<hub::Watch>(std::move(watch));
}

} // namespace obs_camera_plugin
