#include "camera/open_watch.hpp"

namespace obs_camera_plugin::source {

template <class S>
Result<std::optional<hub::Watch>> open_watch(Shared<S>& shared, const hub::Target& target,
                                             const std::string& url, std::uint64_t generation) {
    // Until the watch's own socket is registered, a stop or a settings
    // change breaks the opening through this.
    auto breaker = std::make_shared<camera_protocol::WaitBreaker>();
    shared.read(Reading(breaker));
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
    shared.read(std::move(duplicate).value());
    // A settings change or stop before the duplicate was registered could
    // not interrupt anything: look again now that it is.
    if (shared.stopping() || !shared.current(generation)) {
        return std::optional<hub::Watch>();
    }
    return std::optional<hub::Watch>(std::move(watch));
}

template Result<std::optional<hub::Watch>> open_watch(CameraShared&, const hub::Target&,
                                                      const std::string&, std::uint64_t);
template Result<std::optional<hub::Watch>> open_watch(ReplayShared&, const hub::Target&,
                                                      const std::string&, std::uint64_t);

} // namespace obs_camera_plugin::source
