// The state a Sender shares with its sending and reading threads, under one
// lock, and the operations on it that both sides use.
#pragma once

#include "camera_protocol/guarded.hpp"
#include "camera_protocol/sender.hpp"
#include "camera_protocol/socket.hpp"
#include "camera_protocol/wire_camera.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace camera_protocol::sender::detail {

// At most this much video may wait in the outgoing queue before media is dropped.
inline constexpr std::uint64_t OVERLOAD_US = 250'000;
inline constexpr std::size_t MOST_HELD_SOUNDS = 12;

struct ControlMessage {
    std::vector<std::uint8_t> bytes; // an encoded camera message
};

struct MediaFrame {
    std::vector<std::uint8_t> payload;
    std::uint64_t cost_us = 0; // its duration for video, 0 for sound
    wire::Frame head;          // every field but the data
};

using Outgoing = std::variant<ControlMessage, MediaFrame>;

struct HeldSound {
    std::vector<std::uint8_t> payload;
    std::uint64_t pts_us = 0;
    std::uint64_t submitted_us = 0;
    std::uint32_t duration_us = 0;
};

struct AnsweredPing {
    std::uint32_t seq = 0;
    std::uint64_t received_us = 0;
};

struct PendingPing {
    std::uint32_t seq = 0;
    std::uint64_t sent_us = 0;
};

// One established connection.
struct Conn {
    std::optional<PendingPing> pending_ping;
    AnsweredPing last_answered;
    std::deque<HeldSound> held;
    std::deque<Outgoing> outgoing;
    // What the hub's own traffic asks the sending thread to write back: only
    // the latest WebSocket ping's payload (a newer ping replaces an unanswered
    // one), so a hub that pings faster than it reads costs no memory.
    std::optional<std::vector<std::uint8_t>> pong_due;
    std::uint32_t video_seq = 0;
    std::uint32_t sound_seq = 0;
    std::uint64_t restart_us = 0; // the key frame that ended the last wait
    std::uint64_t queued_us = 0;  // video waiting in `outgoing`
    std::uint32_t epoch = 0;
    bool waiting_for_keyframe = true;
    std::uint32_t ping_count = 0;
    std::optional<std::string> close_reason;
    std::optional<std::string> refusal;
};

struct ObsSourceInfo {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint8_t showing = 2; // 2: not described yet
    std::uint8_t spare = 0;
};

// One video frame written to the connection.
struct SentVideo {
    std::uint64_t at_us = 0;
    std::uint64_t bytes = 0;
};

// Everything the Sender, its sending thread and a connection's reading thread
// know together: settings, the connection, bit rate and status. Reached only
// through Monitor::state, with its lock held.
struct SharedState {
    // bit rate
    std::optional<std::uint64_t> last_change_us;
    std::optional<std::uint64_t> calm_since_us;
    std::uint32_t max_bitrate = MIN_BITRATE;
    std::uint32_t bitrate = MIN_BITRATE;
    // connection
    std::optional<Conn> conn;
    int fd = -1; // the connection's socket, for shutting it down from other threads
    bool interactive_video = false; // whether the system took the socket's traffic class
    // identity
    std::string name;
    std::uint8_t device1 = 0;
    std::uint8_t device2 = 0;
    bool device_flag = false;
    // stream
    std::optional<StreamSetup> setup;
    ObsSourceInfo obs_source;
    // hub
    std::optional<std::string> address;
    std::optional<std::string> expected_name;
    std::optional<std::string> expected_id;
    std::optional<std::string> hub_name;
    std::optional<std::string> hub_id;
    // status
    std::string message;
    bool refused = false;
    bool wrong_hub = false;
    bool needs_setup = false;
    bool keyframe_wanted = false;
    std::uint32_t dropped = 0;
    std::uint32_t rtt_us = 0;
    std::deque<SentVideo> sent; // video frames written in the last second
    bool stopping = false;
};

using LockedState = Guarded<SharedState>::Locked;

// The shared state with the lock that guards it and the conditions that
// announce its changes; owned jointly (shared_ptr) by the Sender and its threads.
// Its lock comes before `next_epoch`'s, which is taken with it held.
struct Monitor {
    Guarded<SharedState> state;
    std::condition_variable work;    // new media, setup, settings, stop; a connection gone
    std::condition_variable changed; // a change of connection state
    // Ended by stop: gives up a connection being opened (its own lock).
    WaitBreaker connecting;
};

// The StreamConfig of `setup` for `epoch`, encoded.
std::vector<std::uint8_t> stream_config_bytes(const StreamSetup& setup, std::uint32_t epoch);
std::vector<std::uint8_t> obs_source_bytes(const ObsSourceInfo& info);
std::vector<std::uint8_t> name_bytes(const std::string& name);

// Restarts the connection's stream under `epoch`: both sequence counters from
// 0, a StreamConfig queued, and no media until the next key frame.
void begin_epoch(SharedState& state, std::uint32_t epoch);

// The flow control and queueing of one submitted item, at `now_us`.
void submit(SharedState& state, const MediaItem& item, std::uint64_t now_us);

// Forgets what was written more than a second before `now_us`.
void forget_old_sent(SharedState& state, std::uint64_t now_us);

// The text of a refused connection, or none when the hub is the expected one.
std::optional<std::string> wrong_hub(const std::optional<std::string>& presented_name,
                                     const std::optional<std::string>& presented_id,
                                     const std::string& address,
                                     const std::optional<std::string>& expected_name,
                                     const std::optional<std::string>& expected_id);

// How many seconds the last epoch given out is ahead of the wall clock (0
// when it is not).
std::uint32_t epoch_lead_s();

// The body of the sending thread.
void run(const SenderConfig& config, const std::shared_ptr<Monitor>& shared);

// The body of a connection's reading thread: applies what the hub sends until
// the connection fails or closes, then records why for the sending thread.
void read_loop(const std::shared_ptr<Monitor>& shared, Socket& socket);

} // namespace camera_protocol::sender::detail
