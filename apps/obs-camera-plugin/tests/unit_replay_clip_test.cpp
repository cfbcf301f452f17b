// The replay clip player against a real stage and decoder, with time driven by
// the test: a clip is streamed in, OBS's frames are ticked every 16.7 ms and
// the player stepped every millisecond, as the replay session would.
#include "base/lib.hpp"
#include "media_gen/frame_number.hpp"
#include "media_gen/media_loop.hpp"
#include "replay/clip.hpp"
#include "support/recording_host.hpp"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace obs_camera_plugin::replay {
namespace {

namespace wire = camera_protocol::wire;
using Message = wire::HubToViewer::Kind;

// Sets both the encoder's key frame interval and the rounding in `clip_messages`. The loop holds
// twice this many pictures, so valid picture indexes run from 0 to 19.
constexpr std::uint32_t keyint = 10;
constexpr std::uint64_t base_us = 5'000'000'000;
constexpr std::uint32_t spacing_us = 33'333;
constexpr std::uint64_t obs_frame_us = 16'667;
constexpr std::uint32_t task = 7;
constexpr const char* name = "Platform 3 replay";

// The loop is encoded once, on the first call, and then shared by the tests. Callers that need a
// broken frame therefore edit their own copy in a message, not this one.
const media_gen::VideoLoop& loop() {
    static const media_gen::VideoLoop made = [] {
        media_gen::VideoSettings settings;
        settings.width = 160;
        settings.height = 90;
        settings.keyint = keyint;
        settings.codec = media_gen::VideoCodec::hevc;
        return media_gen::encode_video_loop(settings, 2 * keyint).value();
    }();
    return made;
}

// Picture 3 is captured at 5,000,099,999 µs, which the player's log rounds to 5000.100 s. These
// times lie far from the test clock, which starts at 1,000,000,000 µs, so playback has to be timed
// relative to Play.
std::uint64_t capture(std::size_t index) {
    return base_us + index * spacing_us;
}

// An access unit that decodes to no picture and no error: the stream's own
// parameter sets (from its hvcC record), length-prefixed.
const std::vector<std::uint8_t>& no_picture() {
    static const std::vector<std::uint8_t> unit = [] {
        const std::vector<std::uint8_t>& record = loop().record;
        // Sizes in the record are big-endian 16-bit values. The high byte is widened before the
        // shift.
        auto read16 = [&](std::size_t at) { return std::size_t{record[at]} << 8 | record[at + 1]; };
        std::vector<std::uint8_t> out;
        // In an hvcC record the number of parameter set arrays is the byte at offset 22. The
        // arrays follow from offset 23.
        std::size_t at = 22;
        const std::size_t arrays = record[at++];
        for (std::size_t array = 0; array < arrays; ++array) {
            // An array starts with one type byte, then a two-byte count of its units. Reading at
            // `at + 1` skips the type, and moving on by 3 lands on the first unit's length.
            const std::size_t units = read16(at + 1);
            at += 3;
            for (std::size_t i = 0; i < units; ++i) {
                const std::size_t length = read16(at);
                // The record stores two-byte lengths, but the frame data uses four-byte ones, so
                // two zero bytes go in front. A 24-byte unit gets the prefix 0, 0, 0, 24.
                out.insert(out.end(), {0, 0, static_cast<std::uint8_t>(length >> 8),
                                       static_cast<std::uint8_t>(length)});
                out.insert(out.end(), record.begin() + static_cast<std::ptrdiff_t>(at + 2),
                           record.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
                at += 2 + length;
            }
        }
        return out;
    }();
    return unit;
}

// `seq` is the position within the clip and `index` the picture in the loop. They differ when a
// clip starts at a later key frame: for pictures 10 to 12, frame 0 carries picture 10 and its
// capture time.
wire::Frame frame_of(std::uint32_t epoch, std::uint32_t seq, std::size_t index) {
    wire::Frame frame;
    frame.epoch = epoch;
    frame.track = wire::Track::video;
    frame.key_frame = loop().pictures[index].key_frame;
    frame.seq = seq;
    frame.capture_us = capture(index);
    frame.duration_us = spacing_us;
    frame.data = loop().pictures[index].data;
    return frame;
}

// What the hub sends for a clip of pictures `from`..`to` of the loop: the
// Clip, the stream config and the frames from the key frame before `from`.
std::vector<Message> clip_messages(std::uint32_t number, std::size_t from, std::size_t to,
                                   std::uint8_t speed = 100) {
    std::vector<Message> messages;
    // The same number serves as the clip's task and as the epoch of its config and frames, which
    // is how the player tells one clip's stream from another's. The fixed order of clip, config,
    // frames is what `frame_at` and the edits of broken clips count on.
    messages.push_back(wire::Clip{number, capture(from), capture(to), speed});
    wire::StreamConfig config;
    config.epoch = number;
    config.codec = wire::VideoCodec::hevc;
    config.width = loop().settings.width;
    config.height = loop().settings.height;
    config.fps = 30;
    config.record = loop().record;
    messages.push_back(config);
    std::uint32_t seq = 0;
    // Decoding has to begin at a key frame, so `from` is rounded down to a multiple of ten: 3
    // gives 0 and 12 gives 10. `to` is included and must stay below 20, because the picture lookup
    // is not range checked.
    for (std::size_t index = from - from % keyint; index <= to; ++index) {
        messages.push_back(frame_of(number, seq++, index));
    }
    return messages;
}

// Turns the first plane into a four-byte-per-pixel grey image that the number reader accepts. The
// result stays empty if the callback is not run or if no number can be read.
std::optional<std::uint16_t> burned_number(const decode::Image& image) {
    std::optional<std::uint16_t> number;
    image.with_planes([&](const decode::Planes& planes) {
        std::vector<std::uint8_t> grey(std::size_t{planes.width} * planes.height * 4);
        for (std::uint32_t y = 0; y < planes.height; ++y) {
            for (std::uint32_t x = 0; x < planes.width; ++x) {
                // Rows are found by the plane's stride, which may be larger than its width. The
                // grey copy is packed, so its offset uses the width: pixel 2 of row 1 in a 160
                // wide picture starts at byte 648.
                std::uint8_t luma = planes.data[0][y * planes.strides[0] + x];
                std::fill_n(grey.begin() + (std::size_t{y} * planes.width + x) * 4, 3, luma);
            }
        }
        number = media_gen::read_frame_number(grey, planes.width, planes.height);
    });
    return number;
}

// One report from the host that a picture was shown. A picture that stays up can be reported many
// times, so tests look for the first entry with a number or collapse repeats.
struct Shown {
    std::uint16_t number = 0;
    std::uint64_t frame_us = 0;
};

// Drives a replay by hand: messages go in through `send`, time passes only in `run_until`, and
// what was shown, told or logged is collected for the checks. The host callback and the screen's
// lambda both capture `this`, so a player must stay where it was constructed.
class Player {
  public:
    Player() {
        // Pictures are stamped with the OBS frame being rendered. One shown from within `send`,
        // before any frame was rendered, gets time 0. An unreadable number becomes 0xffff, which
        // fails the tests' upper bound on numbers.
        host.on_show([this](const decode::Image& image) {
            shown.push_back(Shown{burned_number(image).value_or(0xffff), showing_us});
        });
    }

    void send(const Message& message) {
        // The clock does not move here, so a whole clip sent as a list arrives at a single
        // instant.
        settle(replay.handle(wire::HubToViewer{message}, now_us, screen));
    }
    void send(const std::vector<Message>& messages) {
        for (const Message& message : messages) {
            send(message);
        }
    }

    // Runs the clock on to `until_us`: OBS renders a frame every 16.7 ms, the
    // player steps every millisecond.
    void run_until(std::uint64_t until_us, bool ticking = true) {
        while (now_us < until_us) {
            now_us += 1'000;
            // At most one OBS frame is rendered per millisecond. After a stretch with `ticking`
            // off, the overdue frames are caught up one per step with their old times, so a 300 ms
            // pause takes about 20 ms to work off.
            if (ticking && now_us >= next_frame_us) {
                // Must be set before the frame is rendered, because the show callback reads it
                // during that call. The stage takes nanoseconds, hence the factors of 1000.
                showing_us = next_frame_us;
                stage.frame(next_frame_us * 1000, obs_frame_us * 1000);
                next_frame_us += obs_frame_us;
            }
            settle(replay.step(now_us, screen));
            // Keeps the time of the step at which Done was first seen as the latest message, so it
            // is exact to one millisecond. It is not reset, so it describes the first clip a
            // player finishes.
            if (!done_us && !told.empty() && told.back().get_if<wire::Done>()) {
                done_us = now_us;
            }
        }
    }

    std::vector<std::string> errors() const {
        std::vector<std::string> found;
        for (const auto& [level, text] : host.lines()) {
            if (level == log_error) {
                found.push_back(text);
            }
        }
        return found;
    }
    bool logged(const std::string& line) const {
        // A single copy is kept because both iterators must come from the same container.
        auto lines = host.lines();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const auto& entry) { return entry.second == line; });
    }
    // The first OBS frame that showed picture `number`.
    std::optional<std::uint64_t> first_shown_us(std::uint16_t number) const {
        for (const Shown& s : shown) {
            if (s.number == number) {
                return s.frame_us;
            }
        }
        return std::nullopt;
    }

    // Construction order matters: the stage is given the host, and the screen is given the stage
    // and a callback that uses `told` and `tell_fails`.
    testing::RecordingHost host;
    Stage stage{host, obs_frame_us};
    std::vector<wire::ViewerToHub> told;
    bool tell_fails = false;
    Screen screen{stage, name, [this](const wire::ViewerToHub& message) -> Result<void> {
                      // Failing before the message is stored keeps `told` to messages that were
                      // really accepted.
                      if (tell_fails) {
                          return camera_protocol::unexpected(std::string("Orvanta is gone"));
                      }
                      told.push_back(message);
                      return {};
                  }};
    Replay replay;
    std::optional<std::string> fatal;
    std::vector<Shown> shown;
    std::optional<std::uint64_t> done_us;
    std::uint64_t now_us = 1'000'000'000;

  private:
    // Passes each outcome on to the replay's own `settle`. A returned text means the session is
    // over and is kept in `fatal`; later outcomes without one do not clear it.
    void settle(Outcome outcome) {
        if (auto failed = replay.settle(std::move(outcome), screen)) {
            fatal = std::move(failed);
        }
    }

    // Starts from `now_us`, which is declared earlier and so already has its value. The first
    // millisecond of a ticking run therefore renders a frame.
    std::uint64_t next_frame_us = now_us;
    std::uint64_t showing_us = 0;
};

wire::ViewerToHub ready(std::uint32_t number) {
    return wire::ViewerToHub{wire::Ready{number}};
}
wire::ViewerToHub done(std::uint32_t number) {
    return wire::ViewerToHub{wire::Done{number}};
}

TEST(ReplayClip, PicturesAreShownAtTheirCaptureSpacingStretchedBySpeed) {
    for (std::uint8_t speed : {100, 50, 25}) {
        SCOPED_TRACE("speed " + std::to_string(speed));
        Player player;
        player.send(clip_messages(task, 3, 8, speed));
        // The first picture is on screen at once, before Play.
        ASSERT_EQ(player.told, std::vector{ready(task)});
        ASSERT_EQ(player.shown.size(), 1u);
        EXPECT_EQ(player.shown[0].number, 3);

        player.run_until(player.now_us + 100'000);
        const std::uint64_t start = player.now_us;
        player.send(wire::Play{task});
        const std::uint64_t span = std::uint64_t{spacing_us} * 100 / speed;
        player.run_until(start + 6 * span + 200'000);

        for (std::uint16_t number = 4; number <= 8; ++number) {
            SCOPED_TRACE("picture " + std::to_string(number));
            auto shown = player.first_shown_us(number);
            ASSERT_TRUE(shown);
            const std::uint64_t due = start + (number - 3) * span;
            // Within one OBS frame of due.
            EXPECT_LE(*shown, due + obs_frame_us);
            EXPECT_GE(*shown + obs_frame_us, due);
        }
        // Pictures before the clip's first time fed the decoder only.
        for (const Shown& s : player.shown) {
            EXPECT_GE(s.number, 3);
            EXPECT_LE(s.number, 8);
        }
        // Done once the last picture has been on screen for its span, and the
        // last picture stays.
        ASSERT_EQ(player.told, (std::vector{ready(task), done(task)}));
        ASSERT_TRUE(player.done_us);
        // The player steps every millisecond.
        EXPECT_GE(*player.done_us, *player.first_shown_us(8) + span);
        EXPECT_LT(*player.done_us, *player.first_shown_us(8) + span + 1'000);
        EXPECT_EQ(player.shown.back().number, 8);
        // OBS keeps the last picture on screen by itself: it is given once,
        // and nothing blanks it after Done.
        EXPECT_EQ(std::count_if(player.shown.begin(), player.shown.end(),
                                [](const Shown& s) { return s.number == 8; }),
                  1);
        EXPECT_EQ(player.host.blanks(), 0);
        EXPECT_TRUE(player.errors().empty());
        EXPECT_TRUE(player.logged(std::string(name) + ": task 7: done"));
    }
}

TEST(ReplayClip, AOnePictureClipEndsOneStretchedDurationAfterPlay) {
    Player player;
    // First and last time are equal, which is a valid clip. Pictures 10 and 11 are sent as well,
    // since 12 is not a key frame, but 12 is the one that ends up on screen.
    player.send(clip_messages(task, 12, 12, 50));
    ASSERT_EQ(player.told, std::vector{ready(task)});
    const std::uint64_t start = player.now_us;
    player.send(wire::Play{task});
    player.run_until(start + 200'000);
    ASSERT_TRUE(player.done_us);
    // With a single picture there is no gap to measure, so the length comes from the frame
    // duration: 33,333 µs doubled by the half speed.
    EXPECT_GE(*player.done_us, start + 2 * spacing_us);
    EXPECT_LT(*player.done_us, start + 2 * spacing_us + 1'000);
    EXPECT_EQ(player.shown.back().number, 12);
}

TEST(ReplayClip, AFullHandOffIsRetriedWithoutLosingAPicture) {
    Player player;
    player.send(clip_messages(task, 0, 12));
    const std::uint64_t start = player.now_us;
    player.send(wire::Play{task});
    // OBS renders nothing for a while: four pictures wait, the fifth is kept.
    player.run_until(start + 300'000, false);
    EXPECT_EQ(player.stage.waiting(), 4u);
    const std::uint64_t now = player.now_us;
    // While a picture is held back, the player has to ask to be woken within its retry interval,
    // or it would not notice that space became free.
    EXPECT_LE(player.replay.wake_at(now), now + Clip::retry_us);
    // Once OBS renders again, every picture after the late ones is shown in order.
    player.run_until(now + 800'000);
    std::vector<std::uint16_t> numbers;
    for (const Shown& s : player.shown) {
        if (numbers.empty() || numbers.back() != s.number) {
            numbers.push_back(s.number);
        }
    }
    ASSERT_FALSE(numbers.empty());
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
    // Picture 9 is due 299,997 µs after Play, just as rendering resumes, so from there on none may
    // be missing. Earlier ones may have been passed over as late.
    std::vector<std::uint16_t> tail(numbers.end() - 4, numbers.end());
    EXPECT_EQ(tail, (std::vector<std::uint16_t>{9, 10, 11, 12}));
    EXPECT_EQ(player.told.back(), done(task));
}

// One way to spoil a clip. `edit` changes the messages, or the host behind the player, before
// anything is sent; `text` is the end of the expected error line.
struct BrokenClip {
    const char* text;
    std::function<void(std::vector<Message>&, Player&)> edit;
};

// Skips the clip and the config, so it holds only while both are still in front. `std::get` throws
// if another kind of message is found there.
wire::Frame& frame_at(std::vector<Message>& messages, std::size_t seq) {
    return std::get<wire::Frame>(messages[2 + seq]);
}

TEST(ReplayClip, EachBrokenRuleDropsTheClipWithItsTextAndTheNextClipPlays) {
    // One byte over the limit. Being static, it can be used by the lambda below without a capture.
    static const std::vector<std::uint8_t> too_much(Clip::most_bytes + 1, 0);
    // Clips of pictures 3..8, sent from key frame 0: frame seq n is picture n.
    const BrokenClip cases[] = {
        {"it ends before it starts",
         [](std::vector<Message>& m, Player&) {
             auto& clip = std::get<wire::Clip>(m[0]);
             std::swap(clip.from_us, clip.to_us);
         }},
        {"a frame came before the stream config",
         [](std::vector<Message>& m, Player&) { m.erase(m.begin() + 1); }},
        {"a second stream config",
         [](std::vector<Message>& m, Player&) { m.insert(m.begin() + 2, m[1]); }},
        {"frame 5 came where 4 belongs",
         [](std::vector<Message>& m, Player&) { m.erase(m.begin() + 2 + 4); }},
        {"the first frame is not a keyframe",
         [](std::vector<Message>& m, Player&) { frame_at(m, 0).key_frame = false; }},
        {"a frame came out of time order",
         [](std::vector<Message>& m, Player&) {
             // An equal capture time is enough to break the rule; times must strictly increase.
             frame_at(m, 5).capture_us = frame_at(m, 4).capture_us;
         }},
        {"a frame came after the last",
         [](std::vector<Message>& m, Player&) { frame_at(m, 8).capture_us += 1; }},
        {"no frame at the first time to show",
         [](std::vector<Message>& m, Player&) {
             // Taking picture 3 out leaves a gap in the numbering, which would trigger the
             // sequence rule first. Pictures 4 to 8 are renumbered 3 to 7 so that the missing
             // start time is the one thing wrong.
             m.erase(m.begin() + 2 + 3);
             for (std::uint32_t seq = 3; seq < 8; ++seq) {
                 frame_at(m, seq).seq = seq;
             }
         }},
        {"the first picture did not decode",
         [](std::vector<Message>& m, Player&) { frame_at(m, 3).data = no_picture(); }},
        {"a picture did not decode",
         [](std::vector<Message>& m, Player&) { frame_at(m, 4).data = no_picture(); }},
        {"the first picture did not reach OBS",
         [](std::vector<Message>&, Player& player) { player.host.refuse_pictures(true); }},
        {"the clip is over 48 MB",
         [](std::vector<Message>& m, Player&) { frame_at(m, 6).data = too_much; }},
    };
    for (const BrokenClip& c : cases) {
        SCOPED_TRACE(c.text);
        Player player;
        auto messages = clip_messages(task, 3, 8);
        c.edit(messages, player);
        const int blanks = player.host.blanks();
        player.send(messages);
        player.run_until(player.now_us + 50'000);
        // Compares the whole list, so the rest of a dropped clip's messages must not add errors of
        // their own.
        EXPECT_EQ(player.errors(),
                  std::vector{std::string(name) + ": task 7 cannot play: " + c.text});
        EXPECT_FALSE(player.replay.clip());
        EXPECT_GT(player.host.blanks(), blanks);
        EXPECT_FALSE(player.fatal);

        // The session goes on: the next clip plays to its end.
        player.host.refuse_pictures(false);
        player.send(clip_messages(8, 10, 12));
        player.send(wire::Play{8});
        player.run_until(player.now_us + 300'000);
        EXPECT_EQ(player.told.back(), done(8));
    }
}

TEST(ReplayClip, ALastPictureOBSCouldNotShowFailsTheClip) {
    Player player;
    player.send(clip_messages(task, 3, 6));
    player.send(wire::Play{task});
    // Picture 4 is due at 33,333 µs and picture 5 at 66,666 µs, so refusing from 60 ms on hits
    // pictures 5 and 6. The single error expected is about the last one.
    player.run_until(player.now_us + 60'000);
    player.host.refuse_pictures(true);
    player.run_until(player.now_us + 300'000);
    EXPECT_EQ(player.errors(),
              std::vector{std::string(name) +
                          ": task 7 cannot play: the last picture did not reach OBS"});
    EXPECT_EQ(player.told, std::vector{ready(task)});
}

// After the first picture, `count` frames of `size` data bytes each, 1 µs
// apart, as a hub that misbehaves could stream them; stops when the clip goes.
// The most the clip's accounted cost reached, and how many frames it took.
struct Flood {
    std::uint64_t taken = 0;
    std::uint64_t most_cost = 0;
};

Flood flood(Player& player, std::size_t size, std::uint64_t count) {
    const std::vector<std::uint8_t> data(size, 0);
    wire::Frame frame = frame_of(task, 4, 3);
    frame.key_frame = false;
    frame.data = data;
    Flood seen;
    for (std::uint64_t n = 1; n <= count && player.replay.clip(); ++n) {
        frame.seq = static_cast<std::uint32_t>(3 + n);
        frame.capture_us = capture(3) + n;
        player.send(frame);
        if (const auto& clip = player.replay.clip()) {
            ++seen.taken;
            seen.most_cost = std::max(seen.most_cost, clip->cost());
        }
    }
    return seen;
}

// The clip's first picture (3) with the frames before it, for a clip that
// ends at `to_us` and a stream of `fps`.
std::vector<Message> first_picture_of(std::uint64_t to_us, std::uint16_t fps) {
    std::vector<Message> messages = clip_messages(task, 3, 3);
    std::get<wire::Clip>(messages[0]).to_us = to_us;
    std::get<wire::StreamConfig>(messages[1]).fps = fps;
    return messages;
}

TEST(ReplayClip, AFloodOfTinyFramesEndsAtTheFramesTheClipsLengthHoldsAtItsRate) {
    // Pictures 3..18: half a second at 30 fps, 16 frames.
    const std::uint64_t most = Clip::most_frames(capture(18) - capture(3), 30);
    EXPECT_GE(most, 16u);
    EXPECT_LT(most, 2u * 16);
    for (std::size_t size : {0, 1}) {
        SCOPED_TRACE(std::to_string(size) + " bytes a frame");
        Player player;
        player.send(first_picture_of(capture(18), 30));
        ASSERT_EQ(player.told, std::vector{ready(task)});
        Flood seen = flood(player, size, 100'000);
        EXPECT_EQ(player.errors(), std::vector{std::string(name) +
                                               ": task 7 cannot play: the "
                                               "clip is over " +
                                               std::to_string(most) + " frames"});
        EXPECT_FALSE(player.replay.clip());
        // The first picture and the frames taken after it.
        EXPECT_LE(1 + seen.taken, most);
    }
    // A real clip of that length plays to its end.
    Player player;
    player.send(clip_messages(task, 3, 18));
    player.send(wire::Play{task});
    player.run_until(player.now_us + 800'000);
    EXPECT_EQ(player.told.back(), done(task));
    EXPECT_TRUE(player.errors().empty());
}

TEST(ReplayClip, EveryWaitingFrameCostsWhatItsKeepingTakesAgainstTheCap) {
    // A clip long and fast enough that its frame rate allows the flood: the
    // memory cap alone stops it.
    for (std::size_t size : {0, 1}) {
        SCOPED_TRACE(std::to_string(size) + " bytes a frame");
        Player player;
        player.send(first_picture_of(capture(3) + 3'600'000'000, 1'000));
        ASSERT_EQ(player.told, std::vector{ready(task)});
        Flood seen = flood(player, size, 1'500'000);
        EXPECT_EQ(player.errors(),
                  std::vector{std::string(name) + ": task 7 cannot play: the clip is over 48 MB"});
        EXPECT_LE(seen.most_cost, Clip::most_bytes);
        // Each frame kept was charged at least its data, the vector holding
        // it and its capture time and duration.
        const std::uint64_t least_each = sizeof(std::vector<std::uint8_t>) + 12 + size;
        EXPECT_LE(seen.taken * least_each, Clip::most_bytes);
    }
}

TEST(ReplayClip, OnlyTheCurrentTasksMessagesCount) {
    Player player;
    auto messages = clip_messages(task, 3, 8, 50);
    player.send(messages[0]);
    EXPECT_TRUE(player.logged(std::string(name) +
                              ": task 7: clip from 5000.100 s to 5000.267 s at 50% speed"));
    // Another epoch's stream and an early Play change nothing.
    for (std::size_t i = 1; i < messages.size(); ++i) {
        Message other = messages[i];
        std::visit(
            [](auto& m) {
                // Kinds of message without an `epoch` field are left as they are.
                if constexpr (requires { m.epoch; }) {
                    m.epoch = task + 1;
                }
            },
            other);
        player.send(other);
    }
    player.send(wire::Play{task});
    player.send(wire::End{task + 1});
    ASSERT_TRUE(player.replay.clip());
    EXPECT_EQ(player.replay.clip()->state(), Clip::State::configuring);
    // Sound frames are not looked at.
    wire::Frame sound = frame_of(task, 0, 0);
    sound.track = wire::Track::sound;
    player.send(sound);
    player.send(std::vector<Message>(messages.begin() + 1, messages.end()));
    EXPECT_EQ(player.told, std::vector{ready(task)});
    player.send(wire::Play{task + 1});
    EXPECT_FALSE(player.replay.playing());

    // A new clip replaces this one; End of the new task removes it.
    const int blanks = player.host.blanks();
    // Sends the clip message alone. Its log line has no speed, because the speed is the normal
    // 100%.
    player.send(clip_messages(9, 0, 2)[0]);
    EXPECT_TRUE(player.logged(std::string(name) + ": task 7: replaced"));
    EXPECT_TRUE(player.logged(std::string(name) + ": task 9: clip from 5000.000 s to 5000.067 s"));
    EXPECT_EQ(player.host.blanks(), blanks + 1);
    player.send(wire::End{9});
    EXPECT_TRUE(player.logged(std::string(name) + ": task 9: ended"));
    EXPECT_FALSE(player.replay.clip());
    EXPECT_TRUE(player.errors().empty());
}

TEST(ReplayClip, AReadyOrDoneThatCannotBeSentEndsTheSession) {
    Player player;
    // Ready is the first thing this clip tells, so the callback's error comes back through
    // `settle` as the fatal text.
    player.tell_fails = true;
    player.send(clip_messages(task, 0, 2));
    EXPECT_EQ(player.fatal, "Orvanta is gone");
}

} // namespace
} // namespace obs_camera_plugin::replay
