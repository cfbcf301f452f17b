/*
 * Runs one connection: watch opens it, and Session loops on the worker's thread until a settings
 * change, a stop or an error. A turn frees returned pictures, steps the clip, publishes the
 * status, then waits for a message no longer than the clip's next wake time and hands it to
 * Replay. Outcomes of both step and handle pass through settle, which leaves only fatal errors to
 * end the session.
 */
#include "replay/session.hpp"

#include "base/lib.hpp"
#include "core/message_source.hpp"
#include "core/open_watch.hpp"
#include "replay/clip.hpp"
#include "replay/status.hpp"

#include <vector>

namespace obs_camera_plugin::replay {
namespace {

using camera_protocol::unexpected;

class Session {
  public:
    Session(ReplaySourceState& shared, std::uint64_t generation, const std::string& name,
            HubWatchSource messages)
        : shared_(shared), generation_(generation), messages_(std::move(messages)),
          screen_(shared.stage(), name,
                  [this](const wire::ViewerToHub& message) { return messages_.tell(message); }) {}

    Result<void> run() {
        while (current()) {
            drain();
            const std::uint64_t now = shared_.host().now_us();
            if (auto fatal = replay_.settle(replay_.step(now, screen_), screen_)) {
                return failed(std::move(*fatal));
            }
            publish(replay_.playing() ? ReplayStatus::playing : ReplayStatus::ready);

            // Read again because the step may have spent time decoding; with a wake time of
            // 5,040,000 and 5,030,000 now, the wait is 10,000.
            const std::uint64_t later = shared_.host().now_us();
            const std::uint64_t wake = replay_.wake_at(later);
            auto next = messages_.next(wake > later ? wake - later : 0);
            if (!next) {
                return failed(std::move(next).error());
            }
            // No message in that time: go round for the step that is due.
            if (!next->message) {
                continue;
            }
            auto decoded = wire::HubToViewer::decode(*next->message);
            if (!decoded) {
                // One unreadable message is logged and skipped; the session goes on.
                screen_.log(log_error, "a message from Orvanta did not read: " +
                                           std::string(decoded.error().text()));
                continue;
            }
            // Taken after the wait, since a Play starts the clip at this time.
            const std::uint64_t arrived = shared_.host().now_us();
            if (auto fatal = replay_.settle(replay_.handle(*decoded, arrived, screen_), screen_)) {
                return failed(std::move(*fatal));
            }
        }
        return {};
    }

  private:
    bool current() const { return !shared_.stopping() && shared_.current(generation_); }

    // A stop or a settings change breaks the read on purpose: not a failure.
    Result<void> failed(std::string error) const {
        if (!current()) {
            return {};
        }
        return unexpected(std::move(error));
    }

    // Frees what the video thread gave back, here on the worker's thread.
    void drain() {
        // clear keeps the vectors' capacity for the next turn.
        spares_.clear();
        records_.clear();
        shared_.stage().drain(spares_, records_);
        spares_.clear();
        records_.clear();
    }

    void publish(ReplayStatus status) {
        if (status != published_) {
            published_ = status;
            publish_status(shared_, generation_, status);
        }
    }

    ReplaySourceState& shared_;
    const std::uint64_t generation_;
    HubWatchSource messages_;
    // The tell callback holds this, so the session must stay where it was built.
    Screen screen_;
    Replay replay_;
    // Matches what watch publishes before the session starts, so the first ready is not published
    // twice.
    ReplayStatus published_ = ReplayStatus::ready;
    std::vector<Picture> spares_;
    std::vector<PictureRecord> records_;
};

} // namespace

Result<void> watch(ReplaySourceState& shared, const hub::Target& target, std::uint64_t generation,
                   const std::string& name) {
    auto url = target.replay_url();
    if (!url) {
        return unexpected(std::move(url).error());
    }
    auto opened = open_watch(shared, target, *url, generation);
    if (!opened) {
        return unexpected(std::move(opened).error());
    }
    // Nothing opened but no error either counts as success, so the worker logs no error.
    if (!*opened) {
        return {};
    }
    publish_status(shared, generation, ReplayStatus::ready);
    shared.host().log(log_info, name + ": waiting on Orvanta");
    return Session(shared, generation, name, HubWatchSource(std::move(**opened))).run();
}

} // namespace obs_camera_plugin::replay
