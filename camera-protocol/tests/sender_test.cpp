// The sender against hub-sim's ingest endpoint on loopback: what it sends and
// when, as hub-sim's ingest log records it, and how it weathers refusals, a
// reader that falls behind, a hub that vanishes and being dropped.
#include "camera_protocol/clock.hpp"
#include "camera_protocol/sender.hpp"
#include "camera_protocol/socket.hpp"
#include "ingest_hub.hpp"

#include <arpa/inet.h>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace camera_protocol::sender {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using hub_sim::testing::Logged;
using Hub = hub_sim::testing::IngestHub;

// Gives equal setups for equal arguments, so a test can hand in the same setup twice and expect no
// new stream. Tests vary the width or leave out the sound to change just one part.
StreamSetup setup(std::uint16_t width = 1280, bool sound = true) {
    StreamSetup s;
    s.video_config = {1, 0x64, 0, 0x1f, 0xff, 0xe0, 0x00};
    s.width = width;
    s.height = 720;
    s.fps = 30;
    s.codec = wire::VideoCodec::h264;
    if (sound) {
        s.audio = AudioSetup{{0x11, 0x90}, 48000, 2};
    }
    return s;
}

// The three strings come back, joined by bars, at the start of the hub's `hello` line, where the
// first test compares them.
SenderConfig config() {
    return SenderConfig{"obs-7d3c", "OBS", "Camera A", 6'000'000};
}

// Polls `done` on the calling thread every 10 ms. The condition is tested before the deadline, so
// it runs at least once and gets one last try after the final sleep. It runs many times, so a
// condition that calls `poll()` also takes the reports that `poll()` gives once.
template <class Done> bool eventually(Done done, std::chrono::milliseconds timeout = 5s) {
    auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Feeds a sender like an encoder: 30 pictures a second of `bytes` each (a key
// frame every second, or at once when the sender asks), and sound every 21 ms.
class Feeder {
  public:
    // The thread starts in the body, when `stop_` and `asked_` are already initialised. In the
    // initialiser list it could read them too early, since they are declared after `thread_`. The
    // sender is held by reference and must outlive the feeder.
    Feeder(Sender& sender, std::size_t bytes) : sender_(sender), picture_(bytes, 0x55) {
        thread_ = std::thread([this] { run(); });
    }
    // A `std::thread` destroyed while joinable ends the process, so the destructor joins it even
    // when a test returns early.
    ~Feeder() { stop(); }
    // Returns once the thread has finished its current pass, after which nothing more is
    // submitted. A second call, such as the destructor's after an explicit stop, finds nothing to
    // join.
    void stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    // Stays true once set. The feeder's own polling uses up the wish, so a test could not see it
    // through `poll()` afterwards.
    bool asked_for_key_frame() const { return asked_; }

  private:
    // Due times are counted from `start` instead of from the last item, so late wake-ups do not
    // add up: picture 3 is due at start + 99,999 us whatever happened before. After a long delay
    // one picture and one sound go out per pass until the schedule is met again.
    void run() {
        const std::uint64_t start = now_us();
        std::uint64_t pictures = 0;
        std::uint64_t sounds = 0;
        const std::vector<std::uint8_t> packet(300, 0x21);
        while (!stop_) {
            const std::uint64_t now = now_us();
            if (now >= start + pictures * 33'333) {
                // Pictures 0, 30, 60 and so on: 30 times 33,333 us is 999,990 us.
                bool key = pictures % 30 == 0;
                // Asked just when a picture is due, because the wish is reported once: taken on
                // any other pass, it would be lost before a picture could answer it.
                if (sender_.poll().keyframe_wanted) {
                    key = true;
                    asked_ = true;
                }
                // The item carries its scheduled time and, after it, the time it was really handed
                // over; the two differ by however late this pass is.
                sender_.submit(MediaItem{picture_, start + pictures * 33'333, now, 33'333,
                                         MediaKind::video, key});
                ++pictures;
            }
            if (now >= start + sounds * 21'333) {
                sender_.submit(MediaItem{packet, start + sounds * 21'333, now, 21'333,
                                         MediaKind::sound, true});
                ++sounds;
            }
            // Short against both periods, so an item is normally only a little late, without the
            // loop keeping a processor busy.
            std::this_thread::sleep_for(2ms);
        }
    }

    Sender& sender_;
    std::vector<std::uint8_t> picture_;
    std::thread thread_;
    // Atomic because the test's thread and the feeder's thread share both flags without a lock.
    std::atomic<bool> stop_{false};
    std::atomic<bool> asked_{false};
};

// How many of this process's sockets are connected to `port` on loopback as
// clients: the sender's connections to a hub running in this process.
std::size_t sockets_connected_to(std::uint16_t port) {
    std::size_t count = 0;
    // Linux lists the process's open descriptors here, one entry named by number for each.
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) {
        // The failure is recorded because the 0 returned here would otherwise look like the result
        // the caller hopes for.
        ADD_FAILURE() << "/proc/self/fd cannot be listed";
        return count;
    }
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view name = entry->d_name;
        int fd = -1;
        // Skips "." and "..", which do not start with a digit.
        if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc()) {
            continue;
        }
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        // The call fails for files, listening sockets and the descriptor of this listing itself,
        // so those are not counted. The peer's port tells the two ends of a connection apart: the
        // client's end has the hub's port as its peer, while the accepted end has the client's own
        // port. The port is in network byte order, hence `ntohs`.
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
            peer.sin_family == AF_INET && ntohs(peer.sin_port) == port) {
            ++count;
        }
    }
    ::closedir(folder);
    return count;
}

// The messages of one connection other than pings and statistics.
std::vector<std::string> stream_messages(const std::vector<Logged>& log) {
    std::vector<std::string> kinds;
    for (const Logged& line : log) {
        // A run of the same kind is kept once, so "frame, frame" gives one entry but "frame, name,
        // frame" gives three. Connections are not told apart: the caller passes a log that holds
        // one.
        if (line.message != "ping" && line.message != "stats" && line.message != "sent" &&
            line.message != "connected" && (kinds.empty() || kinds.back() != line.message)) {
            kinds.push_back(line.message);
        }
    }
    return kinds;
}

TEST(Sender, TheFirstMessagesAnnounceTheCameraThenItsStream) {
    Hub hub;
    Sender sender = Sender::start(config());
    sender.set_obs_source(1280, 720, 1, 0);
    sender.set_hub(hub.address(), std::nullopt, std::nullopt);
    // The sender asks for a setup once it is connected without one.
    ASSERT_TRUE(eventually([&] { return sender.poll().needs_setup; }));
    // Given before the setup, yet expected after `stream_config` in the log. The `hello` has gone
    // out by now and still carries "Camera A".
    sender.set_name("Camera B");
    sender.set_stream_setup(setup());
    ASSERT_TRUE(eventually([&] { return !sender.poll().needs_setup; }));
    sender.submit(
        MediaItem{std::vector<std::uint8_t>(100, 1), 1'000, 1'000, 33'333, MediaKind::video, true});
    ASSERT_TRUE(hub.wait_for("frame", 1));
    // Needs no key frame of its own, as it continues the epoch that the key frame opened, and
    // takes the next number.
    sender.submit(MediaItem{std::vector<std::uint8_t>(100, 1), 34'333, 34'333, 33'333,
                            MediaKind::video, false});
    ASSERT_TRUE(hub.wait_for("frame", 2));

    const auto log = hub.log();
    EXPECT_EQ(stream_messages(log),
              (std::vector<std::string>{"hello", "obs_source", "stream_config", "name", "frame"}));
    EXPECT_EQ(hub.log("hello").front().text, "obs-7d3c|OBS|Camera A|5");
    EXPECT_EQ(hub.log("obs_source").front().text, "1280x720 showing=1");
    EXPECT_EQ(hub.log("name").front().text, "Camera B");
    const auto frames = hub.log("frame");
    EXPECT_EQ(frames[0].epoch, hub.log("stream_config").front().epoch);
    EXPECT_TRUE(frames[0].key_frame);
    EXPECT_EQ(frames[0].seq, 0u);
    EXPECT_EQ(frames[1].seq, 1u);
    EXPECT_EQ(sender.poll().hub_name, std::optional<std::string>("hub-sim"));
    EXPECT_TRUE(sender.poll().streaming);
}

TEST(Sender, OnlyAChangedSetupOrSizeStartsANewEpoch) {
    Hub hub;
    Sender sender = Sender::start(config());
    // Set before the hub, so connecting alone brings the first `stream_config`.
    sender.set_stream_setup(setup());
    sender.set_hub(hub.address(), std::nullopt, std::nullopt);
    // Waits for the connection's own epoch, so that the changes below are counted on top of it.
    ASSERT_TRUE(hub.wait_for("stream_config", 1));
    sender.set_stream_setup(setup());            // the same: nothing
    sender.set_obs_source(1280, 720, 1, 0);      // first description: a new epoch
    sender.set_obs_source(1280, 720, 0, 0);      // hidden: only the description
    sender.set_stream_setup(setup(1280, false)); // the sound part changed
    sender.set_obs_source(640, 360, 0, 0);       // resized
    ASSERT_TRUE(hub.wait_for("stream_config", 4));
    ASSERT_TRUE(hub.wait_for("obs_source", 3));
    const auto configs = hub.log("stream_config");
    // One for connecting, then one each for the first description, the sound part and the new
    // size. The repeated setup and the hidden source add none.
    EXPECT_EQ(configs.size(), 4u);
    for (std::size_t i = 1; i < configs.size(); ++i) {
        EXPECT_GT(configs[i].epoch, configs[i - 1].epoch);
    }
    // A new epoch starts both counters and waits for a key frame.
    sender.submit(
        MediaItem{std::vector<std::uint8_t>(10, 1), 1, 1, 33'333, MediaKind::video, false});
    // The picture before this one is not a key frame and is dropped without taking a number, so
    // this one is the first logged, with number 0.
    sender.submit(
        MediaItem{std::vector<std::uint8_t>(10, 1), 2, 2, 33'333, MediaKind::video, true});
    ASSERT_TRUE(hub.wait_for("frame", 1));
    const auto frame = hub.log("frame").front();
    EXPECT_EQ(frame.epoch, configs.back().epoch);
    EXPECT_EQ(frame.seq, 0u);
    EXPECT_TRUE(frame.key_frame);
}

TEST(Sender, AHubWithAnotherIdIsRefusedHere) {
    Hub hub({"--hub-id", "hub-sim-1"});
    Sender sender = Sender::start(config());
    sender.set_stream_setup(setup());
    sender.set_hub(hub.address(), std::nullopt, "paired-hub");
    const std::string refusal = "the hub at " + hub.address() + " is not the paired Orvanta";
    ASSERT_TRUE(eventually([&] { return sender.poll().message == refusal; }));
    // `wrong_hub` is the sender's own verdict on the hub's id; `refused` is kept for a hub that
    // turns the camera away.
    EXPECT_TRUE(sender.poll().wrong_hub);
    EXPECT_FALSE(sender.poll().refused);
    // The id is checked before the camera announces itself, so the wrong hub gets no `hello`.
    EXPECT_TRUE(hub.log("hello").empty());
    sender.set_hub(hub.address(), std::nullopt, "hub-sim-1");
    EXPECT_TRUE(hub.wait_for("hello", 1));
    EXPECT_FALSE(sender.poll().wrong_hub);
}

TEST(Sender, AnotherHubIsLetGoBeforeThePause) {
    Hub hub({"--hub-id", "hub-sim-1"});
    Sender sender = Sender::start(config());
    sender.set_stream_setup(setup());
    sender.set_hub(hub.address(), std::nullopt, "paired-hub");
    ASSERT_TRUE(eventually([&] { return sender.poll().wrong_hub; }));
    // Between attempts the sender holds no connection to that hub.
    EXPECT_TRUE(eventually([&] { return sockets_connected_to(hub.port()) == 0; }));
    // The hub saw the camera leave, without a word, before it came back.
    ASSERT_TRUE(hub.wait_for("gone", 1));
    // The first departure must belong to the first connection, or the comparison of times below
    // would prove nothing.
    const auto gone = hub.log("gone").front();
    EXPECT_EQ(gone.connection, hub.log("connected").front().connection);
    EXPECT_EQ(gone.text, "the camera left without a close frame");
    const auto connected = hub.log("connected");
    // The second attempt may not have happened yet, and then there is no order to compare.
    if (connected.size() > 1) {
        EXPECT_LT(gone.time_us, connected[1].time_us);
    }
}

TEST(Sender, ARefusalPausesTenSecondsUnlessTheHubSettingsChange) {
    Hub hub({"--ingest-refuse", "4001:this camera is not on the list"});
    Sender sender = Sender::start(config());
    sender.set_stream_setup(setup());
    sender.set_hub(hub.address(), std::nullopt, std::nullopt);
    ASSERT_TRUE(eventually([&] { return sender.poll().refused; }));
    const std::uint64_t refused_at = now_us();
    EXPECT_EQ(sender.poll().message, "this camera is not on the list");
    EXPECT_FALSE(sender.poll().streaming);

    // Left alone, the sender tries again ten seconds later.
    ASSERT_TRUE(hub.wait_for("hello", 2, 15s));
    const std::uint64_t again = hub.log("hello")[1].time_us;
    // `refused_at` is read after the refusal was noticed by polling, so it is a little late; the
    // 200 ms make up for that.
    EXPECT_GE(again + 200'000, refused_at + 10'000'000);

    // New hub settings end the pause at once.
    ASSERT_TRUE(eventually([&] { return sender.poll().refused; }));
    // The address stays the same and just an expected name is added, which is enough to count as a
    // change. The 3 s allowed below are far less than the ten of a full pause.
    sender.set_hub(hub.address(), "hub-sim", std::nullopt);
    EXPECT_TRUE(hub.wait_for("hello", 3, 3s));
}

TEST(Sender, FailedConnectionsAreRetriedAfter250msDoublingTo2s) {
    auto listener = Listener::tcp_loopback();
    ASSERT_TRUE(listener);
    const std::uint16_t port = listener->port();
    Sender sender = Sender::start(config());
    sender.set_hub("127.0.0.1:" + std::to_string(port), std::nullopt, std::nullopt);
    // Every connection is taken and closed at once: each attempt fails.
    std::vector<std::uint64_t> attempts;
    const auto deadline = Clock::now() + 8s;
    // Six attempts give five gaps, 5,750 ms in total, which leaves about two seconds to spare
    // before the deadline.
    while (attempts.size() < 6 && Clock::now() < deadline) {
        // The timeout is shorter than the longer gaps, so the loop gets back to its deadline while
        // waiting. An accepted connection closes at the end of the pass, before any handshake is
        // answered.
        auto accepted = listener->accept(std::chrono::milliseconds(500));
        if (accepted) {
            attempts.push_back(now_us());
        }
    }
    ASSERT_EQ(attempts.size(), 6u);
    const std::uint64_t expected_ms[] = {250, 500, 1000, 2000, 2000};
    for (std::size_t i = 0; i < 5; ++i) {
        const std::uint64_t gap_ms = (attempts[i + 1] - attempts[i]) / 1000;
        EXPECT_GE(gap_ms + 20, expected_ms[i]) << "attempt " << i + 1;
        EXPECT_LE(gap_ms, expected_ms[i] + 400) << "attempt " << i + 1;
    }
    EXPECT_NE(sender.poll().message, "");
}

TEST(Sender, AHubThatDropsEveryConnectionAtOnceIsRetriedWithBackOff) {
    Hub hub({"--ingest-drop-at", "0"});
    Sender sender = Sender::start(config());
    sender.set_stream_setup(setup());
    sender.set_hub(hub.address(), std::nullopt, std::nullopt);
    ASSERT_TRUE(hub.wait_for("gone", 1));
    // Three seconds at 250 ms doubling: the attempts at 0, 0.25, 0.75 and
    // 1.75 s, and perhaps one more on a slow start. A slower machine makes
    // fewer.
    std::this_thread::sleep_for(3s);
    // This catches a back-off that starts over whenever a connection is accepted: at a steady 250
    // ms there would be about twelve connections.
    EXPECT_LE(hub.log("connected").size(), 6u);
    // Each connection took an epoch; they still follow the clock.
    const std::uint32_t epoch = next_epoch();
    EXPECT_LE(epoch, static_cast<std::uint32_t>(std::time(nullptr)) + 3);
}

TEST(Sender, ReconnectingWaitsWhileEpochsAreAheadOfTheClock) {
    // Epochs taken in a burst run ahead of the wall clock's seconds.
    std::uint32_t burst = 0;
    // Calls within one second still give rising numbers: starting at 1000, the burst ends at 1004
    // while the clock still says about 1000.
    for (int i = 0; i < 5; ++i) {
        burst = next_epoch();
    }
    Hub hub;
    Sender sender = Sender::start(config());
    sender.set_stream_setup(setup());
    sender.set_hub(hub.address(), std::nullopt, std::nullopt);
    ASSERT_TRUE(hub.wait_for("stream_config", 1, 15s));
    const std::uint32_t epoch = hub.log("stream_config").front().epoch;
    EXPECT_GT(epoch, burst);
    // Following that example, the sender's epoch is 1005 or more. Taken at once it would exceed
    // the clock by five; it passes because the sender waited for the clock to come near.
    EXPECT_LE(epoch, static_cast<std::uint32_t>(std::time(nullptr)) + 2);
}

// The last `ws_pong` of the log and how many there are.
std::pair<std::size_t, std::string> pongs(const Hub& hub) {
    // One copy of the log serves both values, so the count and the last text belong together.
    const auto lines = hub.log("ws_pong");
    return {lines.size(), lines.empty() ? "" : lines.back().text};
}

TEST(Sender, AHubThatPingsFasterThanItReadsCostsNeitherMemoryNorTheStream) {
    // For a second hub-sim sends pings back to back and reads one message for
    // every 64 of them.
    Hub hub({"--ingest-ping-flood", "0.5:1"});
    Sender sender = Sender::start(config());
    sender.set_stream_setup(setup());
    sender.set_hub(hub.address(), std::nullopt, std::nullopt);
    ASSERT_TRUE(hub.wait_for("stream_config", 1));
    Feeder feeder(sender, 10'000);
    const std::string prefix = "ws_ping_flood ";
    std::optional<std::size_t> flooded;
    ASSERT_TRUE(eventually(
        [&] {
            for (const Logged& line : hub.log("sent")) {
                // True when the text starts with the prefix: the search is allowed to match at
                // position 0 and nowhere else.
                if (line.text.rfind(prefix, 0) == 0) {
                    flooded = std::stoul(line.text.substr(prefix.size()));
                }
            }
            return flooded.has_value();
        },
        10s));
    const std::size_t pings = *flooded;
    // With few pings the ratio below would say little about a flood.
    ASSERT_GT(pings, 1000u);
    // The latest ping is answered; the ones it replaced are not.
    const std::string last = std::to_string(pings - 1);
    EXPECT_TRUE(eventually([&] { return pongs(hub).second == last; }, 10s))
        << "the last pong answers ping " << pongs(hub).second;
    const std::size_t answered = pongs(hub).first;
    // At most one ping in four may be answered, so 5,000 pings allow 1,250 pongs.
    EXPECT_LE(answered * 4, pings) << answered << " pongs for " << pings << " pings";
    // The stream went on over the same connection: video after the flood.
    const std::size_t frames_then = hub.log("frame").size();
    EXPECT_TRUE(hub.wait_for("frame", frames_then + 10, 5s));
    // A reconnect would also bring new frames, so the single connection shows that the stream
    // itself survived.
    EXPECT_EQ(hub.log("connected").size(), 1u);
    feeder.stop();
}

TEST(Sender, TheHubsWishesReachTheCaller) {
    // The rate comes before the key frame on purpose: the polls that wait for the rate would also
    // use up a key-frame wish that had already arrived.
    Hub hub({"--ingest-key-frame-at", "0.6", "--ingest-bitrate-at", "0.3:400000"});
    Sender sender = Sender::start(config());
    sender.set_stream_setup(setup());
    sender.set_hub(hub.address(), std::nullopt, std::nullopt);
    ASSERT_TRUE(hub.wait_for("stream_config", 1));
    (void)sender.poll(); // the key frame every new epoch asks for
    // The hub asks for 400,000, which is below the floor, so the sender reports the floor instead.
    ASSERT_TRUE(eventually([&] { return sender.poll().bitrate == MIN_BITRATE; }));
    ASSERT_TRUE(eventually([&] { return sender.poll().keyframe_wanted; }));
    EXPECT_FALSE(sender.poll().keyframe_wanted); // reported once
}

TEST(Sender, PingsAndStatisticsKeepTheirRhythm) {
    Hub hub;
    Sender sender = Sender::start(config());
    sender.set_stream_setup(setup());
    sender.set_device(0xFF0000);
    sender.set_hub(hub.address(), std::nullopt, std::nullopt);
    ASSERT_TRUE(hub.wait_for("ping", 7, 5s));
    ASSERT_TRUE(hub.wait_for("stats", 2, 5s));
    const std::uint64_t connected = hub.log("connected").front().time_us;
    const auto pings = hub.log("ping");
    // Five pings 200 ms apart from the moment of connecting, then one a second.
    const std::uint64_t expected_ms[] = {0, 200, 400, 600, 800, 1800, 2800};
    for (std::size_t i = 0; i < 7; ++i) {
        const std::uint64_t at_ms = (pings[i].time_us - connected) / 1000;
        // The tolerance is added on the left because the numbers are unsigned: 0 minus 20 would
        // wrap round to a huge value.
        EXPECT_GE(at_ms + 20, expected_ms[i]) << "ping " << i;
        EXPECT_LE(at_ms, expected_ms[i] + 200) << "ping " << i;
    }
    const auto stats = hub.log("stats");
    EXPECT_NE(stats[0].text.find("device=0/255/0"), std::string::npos) << stats[0].text;
    const std::uint64_t apart_ms = (stats[1].time_us - stats[0].time_us) / 1000;
    EXPECT_GE(apart_ms, 900u);
    EXPECT_LE(apart_ms, 1300u);
    // The pongs came back: a round trip is known.
    EXPECT_NE(stats[1].text.find("rtt_us="), std::string::npos);
    EXPECT_EQ(stats[1].text.find("rtt_us=0,"), std::string::npos) << stats[1].text;
}

TEST(Sender, AReaderThatFallsBehindCostsMediaNotTime) {
    // hub-sim stops reading for 1.5 s: the queue passes 250 ms, media is
    // dropped and counted, and the stream starts again at a key frame with
    // the sound that belongs to it.
    Hub hub({"--ingest-stall", "1:1.5", "--ingest-receive-buffer", "16384"});
    Sender sender = Sender::start(config());
    sender.set_stream_setup(setup());
    sender.set_hub(hub.address(), std::nullopt, std::nullopt);
    ASSERT_TRUE(hub.wait_for("stream_config", 1));
    {
        Feeder feeder(sender, 25'000); // 6 Mbit/s
        // The stall lasts from 1 s to 2.5 s, which leaves about 1.5 s for the stream to start
        // again.
        std::this_thread::sleep_for(4s);
        // Read while the feeder still exists; leaving the block joins its thread, so no more media
        // is submitted when the log is read.
        EXPECT_TRUE(feeder.asked_for_key_frame());
    }
    const auto log = hub.log();
    std::uint32_t most_dropped = 0;
    for (const Logged& line : log) {
        if (line.message == "stats") {
            auto at = line.text.find("dropped=");
            ASSERT_NE(at, std::string::npos);
            // The largest count is kept because a new epoch sets the counter back to 0, so the
            // last line need not hold it.
            most_dropped = std::max<std::uint32_t>(
                most_dropped, static_cast<std::uint32_t>(std::stoul(line.text.substr(at + 8))));
        }
    }
    EXPECT_GT(most_dropped, 0u);

    // After a gap in the video numbers the next picture is a key frame, and
    // the sound after it starts no earlier than half a packet before it.
    bool restarted = false;
    std::optional<std::uint32_t> last_seq;
    for (std::size_t i = 0; i < log.size(); ++i) {
        const Logged& line = log[i];
        if (line.message != "frame" || line.track != 0) {
            continue;
        }
        // Pictures are numbered when queued, so those thrown out of the queue leave a hole: 41
        // after 40 is in order, 53 after 40 is a restart. The first picture has nothing before it
        // and is not judged.
        if (last_seq && line.seq != *last_seq + 1) {
            EXPECT_TRUE(line.key_frame) << "video " << line.seq << " after " << *last_seq;
            restarted = true;
            for (std::size_t j = i + 1; j < log.size(); ++j) {
                if (log[j].message == "frame" && log[j].track == 1) {
                    // Half a packet is 10,666 us: for a key frame at 1,500,000 the next sound may
                    // start at 1,489,334 or later.
                    EXPECT_GE(log[j].capture_us + 21'333 / 2, line.capture_us);
                    break;
                }
            }
        }
        last_seq = line.seq;
    }
    // Without a gap the checks in the loop would have compared nothing and the test would pass for
    // no reason.
    EXPECT_TRUE(restarted);
}

TEST(Sender, DroppingTheSenderSendsWhatIsQueuedThenClosesPromptly) {
    Hub hub;
    // Held in an optional so that `reset()` runs the destructor at a chosen moment and its time
    // can be measured.
    std::optional<Sender> sender = Sender::start(config());
    sender->set_stream_setup(setup());
    sender->set_hub(hub.address(), std::nullopt, std::nullopt);
    ASSERT_TRUE(eventually([&] { return sender->poll().streaming; }));
    ASSERT_TRUE(hub.wait_for("stream_config", 1));
    // Five pictures of 33,333 us make about 167 ms, under the 250 ms at which queued media is
    // dropped, so all five must arrive.
    for (std::uint64_t i = 0; i < 5; ++i) {
        sender->submit(MediaItem{std::vector<std::uint8_t>(20'000, 1), i * 33'333, i * 33'333,
                                 33'333, MediaKind::video, i == 0});
    }
    const std::uint64_t start = now_us();
    sender.reset();
    const std::uint64_t dropped_in_us = now_us() - start;
    ASSERT_TRUE(hub.wait_for("close", 1));
    const auto log = hub.log();
    std::vector<std::string> tail;
    for (const Logged& line : log) {
        if (line.message == "frame" || line.message == "close") {
            tail.push_back(line.message + (line.message == "close" ? " " + line.text : ""));
        }
    }
    // The close comes after the last picture, with 1000, the WebSocket code for a normal end.
    EXPECT_EQ(tail, (std::vector<std::string>{"frame", "frame", "frame", "frame", "frame",
                                              "close 1000"}));
    EXPECT_LT(dropped_in_us, 1'000'000u);
}

TEST(Sender, DroppingTheSenderWhileTheHubReadsNothingEndsWithin250ms) {
    // The stall outlasts the test, so the hub is still not reading when the sender is dropped.
    Hub hub({"--ingest-stall", "0.5:30", "--ingest-receive-buffer", "16384"});
    std::optional<Sender> sender = Sender::start(config());
    sender->set_stream_setup(setup());
    sender->set_hub(hub.address(), std::nullopt, std::nullopt);
    ASSERT_TRUE(hub.wait_for("stream_config", 1));
    {
        // The inner block ends the feeder before `reset()`, since its thread uses the sender by
        // reference.
        Feeder feeder(*sender, 25'000);
        std::this_thread::sleep_for(1500ms);
    }
    const std::uint64_t start = now_us();
    sender.reset();
    // 250 ms for the goodbye, then the socket is shut down under the writer.
    EXPECT_LT(now_us() - start, 750'000u);
}

TEST(Sender, AHubThatVanishesMidFrameIsReconnectedUnderANewEpoch) {
    Hub hub({"--ingest-vanish-at", "0.5"});
    Sender sender = Sender::start(config());
    sender.set_stream_setup(setup());
    sender.set_hub(hub.address(), std::nullopt, std::nullopt);
    ASSERT_TRUE(hub.wait_for("stream_config", 1));
    // Keeps large pictures flowing, so that one can be under way when the hub vanishes.
    Feeder feeder(sender, 25'000);
    ASSERT_TRUE(hub.wait_for("stream_config", 2, 5s));
    feeder.stop();
    const auto configs = hub.log("stream_config");
    EXPECT_NE(configs[0].connection, configs[1].connection);
    EXPECT_GT(configs[1].epoch, configs[0].epoch);
    // One `hello` per connection: the sender came back once and announced itself again.
    EXPECT_EQ(hub.log("hello").size(), 2u);
}

} // namespace
} // namespace camera_protocol::sender
