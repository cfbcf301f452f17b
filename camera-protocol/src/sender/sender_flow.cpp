// What happens to submitted media: the bit-rate steps, the overload rule, the
// wait for a key frame with sound held meanwhile, and the sequencing of frames.
#include "sender_shared.hpp"

#include <algorithm>

namespace camera_protocol::sender::detail {
namespace {

constexpr std::uint64_t BUSY_US = 100'000; // a backlog above this lowers the bit rate
constexpr std::uint64_t CALM_US = 34'000;  // one below this, for long enough, raises it
constexpr std::uint64_t LOWER_EVERY_US = 500'000;
constexpr std::uint64_t RAISE_EVERY_US = 1'000'000;
constexpr std::uint64_t SENT_WINDOW_US = 1'000'000;

// A time that was never set counts as long enough ago, so the first change need not wait.
bool since(const std::optional<std::uint64_t>& at, std::uint64_t now_us, std::uint64_t span_us) {
    return !at || now_us - *at >= span_us;
}

// Steps the encoder's target by the backlog of queued video. Above BUSY_US it goes down at most
// every half second. It goes up only after a full second below CALM_US and a second since the last
// change. A backlog between the two limits changes nothing but restarts the calm period.
void adapt_bitrate(SharedState& state, std::uint64_t backlog_us, std::uint64_t now_us) {
    if (backlog_us > BUSY_US) {
        state.calm_since_us.reset();
        if (state.bitrate > MIN_BITRATE && since(state.last_change_us, now_us, LOWER_EVERY_US)) {
            // Lowers by a fifth: 4,000,000 becomes 3,200,000. Dividing first keeps the product
            // within 32 bits.
            state.bitrate = std::max(MIN_BITRATE, 4 * (state.bitrate / 5));
            state.last_change_us = now_us;
        }
    } else if (backlog_us < CALM_US) {
        if (!state.calm_since_us) {
            state.calm_since_us = now_us;
        } else if (state.bitrate < state.max_bitrate &&
                   now_us - *state.calm_since_us >= RAISE_EVERY_US &&
                   since(state.last_change_us, now_us, RAISE_EVERY_US)) {
            // Raises by 15 percent: 4,000,000 / 20 * 3 adds 600,000. The sum is made in 64 bits,
            // so it cannot wrap before it is held to the maximum.
            state.bitrate = static_cast<std::uint32_t>(std::min<std::uint64_t>(
                state.max_bitrate, std::uint64_t{state.bitrate} + state.bitrate / 20 * 3));
            state.last_change_us = now_us;
        }
    } else {
        state.calm_since_us.reset();
    }
}

// The payload is copied because the span belongs to the caller. Video and sound are numbered
// separately, and both counters start again at 0 with each epoch.
void queue_frame(Conn& conn, std::span<const std::uint8_t> payload, std::uint64_t pts_us,
                 std::uint64_t submitted_us, std::uint32_t duration_us, MediaKind kind,
                 bool key_frame) {
    MediaFrame frame;
    frame.payload.assign(payload.begin(), payload.end());
    frame.head.epoch = conn.epoch;
    frame.head.track = kind == MediaKind::video ? wire::Track::video : wire::Track::sound;
    frame.head.key_frame = key_frame;
    frame.head.seq = kind == MediaKind::video ? conn.video_seq++ : conn.sound_seq++;
    frame.head.capture_us = pts_us;
    frame.head.submitted_us = submitted_us;
    frame.head.duration_us = duration_us;
    // Only video adds to the backlog, so the bit-rate steps and the overload rule measure picture
    // time alone.
    if (kind == MediaKind::video) {
        frame.cost_us = duration_us;
        conn.queued_us += duration_us;
    }
    conn.outgoing.emplace_back(std::move(frame));
}

// Sound that ends (by its midpoint) before the restart would play under the
// pictures that were dropped.
bool before_restart(const Conn& conn, std::uint64_t pts_us, std::uint32_t duration_us) {
    // Sound at 1,000,000 us lasting 20,000 us has its midpoint at 1,010,000: a restart at
    // 1,015,000 drops it, one at 1,005,000 keeps it.
    return pts_us + duration_us / 2 < conn.restart_us;
}

// Throws away queued pictures and sound alike, but keeps control messages in their order, since a
// queued stream configuration must still reach the hub.
void drop_media(SharedState& state, Conn& conn) {
    auto media = std::remove_if(conn.outgoing.begin(), conn.outgoing.end(), [](const Outgoing& o) {
        return std::holds_alternative<MediaFrame>(o);
    });
    state.dropped += static_cast<std::uint32_t>(conn.outgoing.end() - media);
    conn.outgoing.erase(media, conn.outgoing.end());
    conn.queued_us = 0;
    // A key frame is asked for only on entering the wait, so later drops during the same wait do
    // not repeat the request.
    if (!conn.waiting_for_keyframe) {
        conn.waiting_for_keyframe = true;
        state.keyframe_wanted = true;
    }
}

void submit_video(SharedState& state, Conn& conn, const MediaItem& item, std::uint64_t now_us) {
    // The bit rate is judged before any drop, while the backlog still shows the congestion;
    // drop_media() sets it to 0.
    adapt_bitrate(state, conn.queued_us, now_us);
    if (conn.queued_us + item.duration_us > OVERLOAD_US) {
        drop_media(state, conn);
    }
    // If the item that caused the drop is itself a key frame, it restarts the stream at once.
    // Other pictures are counted as dropped until one comes.
    if (conn.waiting_for_keyframe) {
        if (!item.key_frame) {
            ++state.dropped;
            return;
        }
        conn.waiting_for_keyframe = false;
        // restart_us must be set before the held sounds are tested against it. The key frame is
        // queued first, and the sounds that survive follow it.
        conn.restart_us = item.pts_us;
        queue_frame(conn, item.payload, item.pts_us, item.submitted_us, item.duration_us,
                    MediaKind::video, true);
        for (const HeldSound& sound : conn.held) {
            if (!before_restart(conn, sound.pts_us, sound.duration_us)) {
                queue_frame(conn, sound.payload, sound.pts_us, sound.submitted_us,
                            sound.duration_us, MediaKind::sound, false);
            }
        }
        conn.held.clear();
        return;
    }
    queue_frame(conn, item.payload, item.pts_us, item.submitted_us, item.duration_us,
                MediaKind::video, item.key_frame);
}

void submit_sound(Conn& conn, const MediaItem& item) {
    if (conn.waiting_for_keyframe) {
        // When full, the oldest sound makes room, since the newest are the likeliest to reach past
        // the coming key frame.
        if (conn.held.size() >= MOST_HELD_SOUNDS) {
            conn.held.pop_front();
        }
        conn.held.push_back(
            HeldSound{std::vector<std::uint8_t>(item.payload.begin(), item.payload.end()),
                      item.pts_us, item.submitted_us, item.duration_us});
        return;
    }
    // Sound can arrive after the key frame it precedes in time, so the test is made here too. Such
    // sound is not added to the dropped count.
    if (before_restart(conn, item.pts_us, item.duration_us)) {
        return;
    }
    queue_frame(conn, item.payload, item.pts_us, item.submitted_us, item.duration_us,
                MediaKind::sound, item.key_frame);
}

template <class Message> std::vector<std::uint8_t> encoded(const Message& message) {
    std::vector<std::uint8_t> bytes;
    wire::encode(message, bytes);
    return bytes;
}

} // namespace

std::vector<std::uint8_t> stream_config_bytes(const StreamSetup& setup, std::uint32_t epoch) {
    wire::StreamConfig config;
    config.epoch = epoch;
    config.codec = setup.codec;
    config.width = setup.width;
    config.height = setup.height;
    config.fps = setup.fps;
    config.record = setup.video_config;
    if (setup.audio) {
        config.sound =
            wire::AacSound{setup.audio->sample_rate, setup.audio->channels, setup.audio->config};
    }
    return encoded(config);
}

std::vector<std::uint8_t> obs_source_bytes(const ObsSourceInfo& info) {
    return encoded(wire::ObsSource{info.width, info.height, (info.showing & 1) != 0});
}

std::vector<std::uint8_t> name_bytes(const std::string& name) {
    return encoded(wire::Name{name});
}

// Needs both a connection and a setup, and reads them without a test. Messages already queued stay
// ahead of the new configuration. Media of the new epoch waits for a key frame and is queued
// behind it, so the hub has the configuration before any frame that depends on it. The dropped
// count starts again with each epoch.
void begin_epoch(SharedState& state, std::uint32_t epoch) {
    Conn& conn = *state.conn;
    conn.epoch = epoch;
    conn.video_seq = 0;
    conn.sound_seq = 0;
    conn.waiting_for_keyframe = true;
    state.keyframe_wanted = true;
    state.dropped = 0;
    conn.outgoing.emplace_back(ControlMessage{stream_config_bytes(*state.setup, epoch)});
}

// The caller holds the lock on the state.
void submit(SharedState& state, const MediaItem& item, std::uint64_t now_us) {
    if (!state.conn) {
        return;
    }
    if (item.kind == MediaKind::video) {
        submit_video(state, *state.conn, item, now_us);
    } else {
        submit_sound(*state.conn, item);
    }
}

void forget_old_sent(SharedState& state, std::uint64_t now_us) {
    // Entries are added at the back as they are sent, so the oldest is in front and the loop can
    // stop at the first one that is recent enough.
    while (!state.sent.empty() && now_us - state.sent.front().at_us > SENT_WINDOW_US) {
        state.sent.pop_front();
    }
}

std::optional<std::string> wrong_hub(const std::optional<std::string>& presented_name,
                                     const std::optional<std::string>& presented_id,
                                     const std::string& address,
                                     const std::optional<std::string>& expected_name,
                                     const std::optional<std::string>& expected_id) {
    bool wrong = false;
    // An expected id decides alone, and the name is then not compared, so a renamed hub still
    // passes. A hub that presents no id or name differs from an expected one. With nothing
    // expected, any hub is accepted.
    if (expected_id) {
        wrong = presented_id != expected_id;
    } else if (expected_name) {
        wrong = presented_name != expected_name;
    }
    if (!wrong) {
        return std::nullopt;
    }
    return "the hub at " + address + " is not " + expected_name.value_or("the paired Orvanta");
}

} // namespace camera_protocol::sender::detail
