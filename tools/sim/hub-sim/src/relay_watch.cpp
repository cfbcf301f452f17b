/*
 * Sends one viewer the messages of an ingested camera, out of a queue that the camera's side
 * fills. Watching puts the queue on the camera and takes it off on every return. Each turn of the
 * loop looks at the stop flag, reads at most one message from the viewer without waiting, and then
 * waits briefly for the camera's next message.
 */
#include "relay_watch.hpp"

#include "viewer_link.hpp"

#include "sim_common/close_frame.hpp"

namespace hub_sim {
namespace {

namespace ws = camera_protocol::ws;
namespace wire = camera_protocol::wire;

// The longest wait for the camera's next message before the viewer and the
// stop flag are looked at again.
constexpr std::uint64_t QUEUE_WAIT_US = 20'000;

// Takes the watcher off the camera whichever way the watch ends.
class Watching {
  public:
    Watching(RelayedCamera& camera, bool sound_wanted)
        : camera_(camera), queue_(camera.watch(sound_wanted)) {}
    ~Watching() { camera_.unwatch(queue_); }
    Watching(const Watching&) = delete;
    Watching& operator=(const Watching&) = delete;

    WatcherQueue& queue() { return *queue_; }

  private:
    RelayedCamera& camera_;
    std::shared_ptr<WatcherQueue> queue_;
};

} // namespace

void run_relayed_watch(camera_protocol::Socket& socket, RelayedCamera& camera, bool sound_wanted,
                       std::uint64_t viewer, const Log& log, const std::atomic<bool>& stopping) {
    ViewerLink link(socket, viewer, log);
    link.log("watching ingested camera " + camera.id() + ", sound " +
             (sound_wanted ? "on" : "off"));
    Watching watching(camera, sound_wanted);
    std::uint64_t dropped_logged = 0;
    while (true) {
        if (stopping.load()) {
            link.close(sim_common::CLOSE_GOING_AWAY, "hub-sim is stopping");
            return;
        }
        if (link.readable_within(0)) {
            ViewerLink::Read read = link.read();
            if (read.ended) {
                return;
            }
            if (read.message) {
                if (const auto* sound = read.message->get_if<wire::Sound>()) {
                    link.log(std::string("Sound wanted=") + (sound->wanted ? "1" : "0"));
                    watching.queue().set_sound(sound->wanted);
                }
            }
        }
        WatcherQueue::Taken taken = watching.queue().take(QUEUE_WAIT_US);
        // taken.dropped is a running total, so only its growth is logged: with 5 already logged
        // and 8 now, the line says 3.
        if (taken.dropped > dropped_logged) {
            link.log("the queue was full: " + std::to_string(taken.dropped - dropped_logged) +
                     " more messages dropped until a key frame");
            dropped_logged = taken.dropped;
        }
        // A message goes out before the end is acted on: ended counts only on a turn that brought
        // no message, so what is still queued reaches the viewer before the close.
        if (taken.message) {
            const ws::Bytes parts[] = {*taken.message->payload};
            if (!link.send(ws::opcode::binary, parts)) {
                return;
            }
        } else if (taken.ended) {
            link.close(sim_common::CLOSE_NORMAL, "the camera left");
            return;
        }
    }
}

} // namespace hub_sim
