// The send session thread against hub-sim's ingest endpoint in-process, with
// the test playing OBS: the graphics thread that fills the published picture
// pool and writes picture notes at 30 frames a second, the audio thread that
// queues sound, and the registry that switches the filter on and off. What
// the hub receives comes from hub-sim's ingest log; what the filter shows
// comes from the status lines the session logs.
#include "base/lib.hpp"
#include "camera_protocol/clock.hpp"
#include "camera_protocol/wire_camera.hpp"
#include "eventually.hpp"
#include "hub/target.hpp"
#include "send/session.hpp"

#include "ingest_hub.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace obs_camera_plugin::send {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

constexpr std::string_view HUB_ID = "hub-sim-7";
constexpr std::uint32_t RATE = 48000;
constexpr std::uint32_t CHANNELS = 2;

// One line of hub-sim's ingest log.
using hub_sim::testing::Logged;

// hub-sim with the hub id the filters' settings name.
class Hub : public hub_sim::testing::IngestHub {
  public:
    explicit Hub(std::vector<std::string> arguments = {})
        : IngestHub(with_id(std::move(arguments))) {}

  private:
    static std::vector<std::string> with_id(std::vector<std::string> arguments) {
        arguments.insert(arguments.end(), {"--hub-id", std::string(HUB_ID)});
        return arguments;
    }
};

// A loopback port that is bound but never listens, so connecting to it is
// refused for as long as the test holds it.
class ClosedPort {
  public:
    ClosedPort() : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        EXPECT_EQ(::bind(socket_, reinterpret_cast<sockaddr*>(&address), size), 0);
        EXPECT_EQ(::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size), 0);
        port_ = ntohs(address.sin_port);
    }
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    ~ClosedPort() { ::close(socket_); }

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  private:
    int socket_;
    std::uint16_t port_ = 0;
};

std::uint64_t steady_us() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// OBS's side of the session: its clock and its log.
class TestHost : public SessionHost {
  public:
    std::uint64_t obs_now_us() override { return steady_us(); }
    void log(int level, const std::string& text) override {
        std::lock_guard guard(lines_lock_);
        lines_.push_back((level == log_error ? "error: " : "info: ") + text);
    }

    std::vector<std::string> lines() const {
        std::lock_guard guard(lines_lock_);
        return lines_;
    }
    bool has(const std::string& line) const {
        const auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    bool wait_for(const std::string& line, std::chrono::milliseconds limit = 10s) const {
        return eventually([&] { return has(line); }, limit);
    }
    std::size_t errors() const {
        std::size_t count = 0;
        for (const std::string& line : lines()) {
            count += line.starts_with("error: ") ? 1 : 0;
        }
        return count;
    }

  private:
    mutable std::mutex lines_lock_;
    std::vector<std::string> lines_;
};

// Plays OBS's graphics and audio threads. Every 33 ms the source draws
// something (unless told not to); while the session wants them, a picture
// (flat grey NV12) goes into a slot of the published pool with its note, and
// 1600 frames of sound into the queue.
class Capture {
  public:
    explicit Capture(Link& link) : link_(link), thread_([this] { run(); }) {}
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    ~Capture() {
        stop_ = true;
        thread_.join();
    }

    std::atomic<bool> pictures{true}; // false: the source draws nothing
    std::atomic<std::uint16_t> fps{30};

  private:
    void run() {
        std::shared_ptr<encode::PicturePool> pool;
        std::uint64_t sound_frames = 0;
        const std::uint64_t sound_start = camera_protocol::now_us();
        while (!stop_) {
            std::this_thread::sleep_for(33ms);
            if (auto published = link_.pool.take()) {
                pool = std::move(published);
            }
            if (pool && pool->generation() <= link_.retired) {
                pool.reset();
            }
            if (pictures) {
                link_.has_picture = true; // the parent drew something
            }
            if (!link_.wanted) {
                continue;
            }
            // Sound continues by sample count, like a capture device's.
            const std::uint32_t frames = RATE / 30;
            link_.sound.push(encode::SoundBlock{std::vector<float>(frames * CHANNELS, 0.25f),
                                                sound_start + sound_frames * 1'000'000 / RATE,
                                                frames});
            sound_frames += frames;
            if (pool && pictures) {
                picture(*pool);
            }
            link_.wake.wake();
        }
    }

    void picture(encode::PicturePool& pool) {
        const auto slot = pool.take();
        if (!slot) {
            return;
        }
        const encode::PicturePlanes planes = pool.planes(*slot);
        for (std::uint32_t row = 0; row < planes.height; ++row) {
            std::memset(planes.data[0] + row * planes.strides[0], 0x70, planes.width);
        }
        for (std::uint32_t row = 0; row < planes.height / 2; ++row) {
            std::memset(planes.data[1] + row * planes.strides[1], 0x80, planes.width);
        }
        const PictureNote note{
            *slot, steady_us(), static_cast<std::uint32_t>(pool.generation()), 1280, 720,
            fps,   note_showing};
        if (!link_.pictures.push(note)) {
            pool.give_back(*slot);
        }
    }

    Link& link_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A send filter's link, its session thread and its capture.
class Filter {
  public:
    // `sample_rate`: OBS's sound rate as the session is told it.
    explicit Filter(LinkSettings settings, std::uint32_t sample_rate = RATE)
        : link(std::move(settings), "  Stage camera  ") {
        link.flags->disabled = false;
        link.flags->active = true;
        link.refresh_view = [this] { ++refreshes; };
        session_ = std::thread([this, sample_rate] {
            run(link, host, "obs-test-4711", sample_rate, CHANNELS);
            ended_ = true;
        });
        capture_.emplace(link);
    }
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;
    ~Filter() {
        capture_.reset();
        stop();
    }

    // Stops the session thread; whether it ended within `limit`.
    bool stop(std::chrono::milliseconds limit = 5s) {
        if (!session_.joinable()) {
            return true;
        }
        link.stop = true;
        link.wake.wake();
        const bool ended = eventually([this] { return ended_.load(); }, limit);
        session_.join();
        return ended;
    }

    std::string status_line(const std::string& status) const {
        return "info: Send to Brannovale (" + link.parent_name() + "): " + status;
    }

    Link link;
    TestHost host;
    std::atomic<int> refreshes{0}; // of the properties view
    Capture& capture() { return *capture_; }

  private:
    std::atomic<bool> ended_{false};
    std::thread session_;
    std::optional<Capture> capture_;
};

LinkSettings settings_for(const Hub& hub) {
    return LinkSettings{hub.base_url(), std::string(HUB_ID)};
}

// The video frames of the last stream setup, in order.
std::vector<Logged> last_epoch_video(const Hub& hub) {
    const auto configs = hub.log("stream_config");
    std::vector<Logged> frames;
    if (configs.empty()) {
        return frames;
    }
    for (Logged& frame : hub.log("frame")) {
        if (frame.epoch == configs.back().epoch && frame.track == 0) {
            frames.push_back(std::move(frame));
        }
    }
    return frames;
}

TEST(SendSession, SendsTheSourceAsACameraWithItsSound) {
    Hub hub;
    Filter filter(settings_for(hub));
    ASSERT_TRUE(hub.wait_for("hello", 1));
    // The parent's name, trimmed, names the camera.
    EXPECT_EQ(hub.log("hello").front().text,
              "obs-test-4711|OBS|Stage camera|" +
                  std::to_string(camera_protocol::wire::PROTOCOL_VERSION));
    ASSERT_TRUE(filter.host.wait_for(filter.status_line("Sending to hub-sim")));
    // The setup gains the sound once the first sound is encoded.
    ASSERT_TRUE(eventually([&] {
        const auto configs = hub.log("stream_config");
        return !configs.empty() && configs.back().text == "h264 1920x1080 30 48000/2";
    }));
    EXPECT_TRUE(hub.log("stream_config").front().text.starts_with("h264 1920x1080 30 "));
    ASSERT_TRUE(eventually([&] { return last_epoch_video(hub).size() >= 10; }));
    EXPECT_TRUE(last_epoch_video(hub).front().key_frame);
    ASSERT_TRUE(eventually([&] {
        const auto frames = hub.log("frame");
        return std::count_if(frames.begin(), frames.end(),
                             [](const Logged& frame) { return frame.track == 1; }) >= 10;
    }));
    // The hub learns the source's own size and that it is showing.
    const auto sources = hub.log("obs_source");
    ASSERT_FALSE(sources.empty());
    EXPECT_EQ(sources.front().text, "1280x720 showing=1");
    EXPECT_EQ(filter.host.errors(), 0u) << ::testing::PrintToString(filter.host.lines());
    // Each new status line rebuilds the properties view.
    EXPECT_TRUE(eventually([&] {
        return static_cast<std::size_t>(filter.refreshes) == filter.host.lines().size();
    })) << ::testing::PrintToString(filter.host.lines());
}

// Sound that cannot be encoded is given up once, with one log line; the
// pictures go on without it.
TEST(SendSession, SoundThatCannotBeSentLeavesThePictures) {
    Hub hub;
    Filter filter(settings_for(hub), 22000);
    ASSERT_TRUE(eventually([&] { return last_epoch_video(hub).size() >= 30; }));
    const auto frames = hub.log("frame");
    EXPECT_TRUE(std::none_of(frames.begin(), frames.end(),
                             [](const Logged& frame) { return frame.track == 1; }));
    EXPECT_EQ(hub.log("stream_config").back().text, "h264 1920x1080 30 none");
    EXPECT_TRUE(
        filter.host.has("error: Send to Brannovale: no sound: sound at 22000 Hz is not sent"));
    EXPECT_EQ(filter.host.errors(), 1u) << ::testing::PrintToString(filter.host.lines());
}

// The session ends when the filter stops being the one that sends, and when
// the source has had no picture for two seconds; it comes back with them.
TEST(SendSession, EndsWhenOffOrWithoutPictureAndComesBack) {
    struct Row {
        const char* name;
        void (*take_away)(Filter&);
        void (*give_back)(Filter&);
        const char* status;
    };
    const Row rows[] = {
        {"off", [](Filter& f) { f.link.flags->active = false; },
         [](Filter& f) { f.link.flags->active = true; }, "Already sending from this source"},
        {"no picture",
         [](Filter& f) {
             f.capture().pictures = false;
             f.link.has_picture = false;
         },
         [](Filter& f) { f.capture().pictures = true; }, "No picture from this source"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Hub hub;
        Filter filter(settings_for(hub));
        ASSERT_TRUE(filter.host.wait_for(filter.status_line("Sending to hub-sim")));
        ASSERT_TRUE(hub.wait_for("stream_config", 1));
        row.take_away(filter);
        filter.link.wake.wake();
        ASSERT_TRUE(filter.host.wait_for(filter.status_line(row.status)));
        EXPECT_TRUE(hub.wait_for("gone", 1));
        EXPECT_FALSE(filter.link.wanted);
        EXPECT_EQ(filter.link.pool.take(), nullptr);
        EXPECT_GE(filter.link.retired, 1u);
        row.give_back(filter);
        filter.link.wake.wake();
        EXPECT_TRUE(hub.wait_for("hello", 2));
        EXPECT_TRUE(hub.wait_for("stream_config", 2));
        EXPECT_EQ(filter.host.errors(), 0u) << ::testing::PrintToString(filter.host.lines());
    }
}

// Where the hub is not reachable or will not take the camera, the status line
// says so, and a settings mistake is logged.
TEST(SendSession, TellsWhyNothingIsSent) {
    const ClosedPort closed;
    const std::string no_port = "http://orvanta.test";
    struct Row {
        const char* name;
        std::vector<std::string> hub_arguments;
        std::string hub; // "hub": the running hub-sim's address
        std::string hub_id;
        std::string status;
        std::string error; // logged, when not empty
    };
    const std::vector<Row> rows = {
        {"not answering",
         {},
         closed.base_url(),
         std::string(HUB_ID),
         "Orvanta isn't answering",
         ""},
        {"no id",
         {},
         "hub",
         "",
         "Orvanta isn't answering",
         "Send to Brannovale: another computer's Orvanta needs its ID"},
        {"no port",
         {},
         no_port,
         std::string(HUB_ID),
         "Orvanta isn't answering",
         "Send to Brannovale: " + hub::Target{.hub = no_port}.authority().error()},
        {"another hub",
         {},
         "hub",
         "another-hub",
         "the hub at {address} is not the paired Orvanta",
         ""},
        {"refused",
         {"--ingest-refuse", "4001:this camera is not on the list"},
         "hub",
         std::string(HUB_ID),
         "this camera is not on the list",
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Hub hub(row.hub_arguments);
        Filter filter(LinkSettings{row.hub == "hub" ? hub.base_url() : row.hub, row.hub_id});
        std::string status = row.status;
        if (const auto at = status.find("{address}"); at != std::string::npos) {
            status.replace(at, 9, hub.address());
        }
        ASSERT_TRUE(filter.host.wait_for(filter.status_line(status)))
            << ::testing::PrintToString(filter.host.lines());
        if (!row.error.empty()) {
            EXPECT_TRUE(filter.host.has("error: " + row.error))
                << ::testing::PrintToString(filter.host.lines());
        }
        EXPECT_TRUE(hub.log("stream_config").empty());
    }
}

bool someone_listens_on(std::uint16_t port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected =
        ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(socket);
    return connected;
}

// Without a hub text the camera goes to this computer's Orvanta, and says so
// when that is not running.
TEST(SendSession, WithoutAHubTextItLooksOnThisComputer) {
    if (someone_listens_on(1432)) {
        GTEST_SKIP() << "something listens on this computer's Orvanta port";
    }
    Filter filter(LinkSettings{});
    EXPECT_TRUE(filter.host.wait_for(filter.status_line("Brannovale isn't open on this computer")))
        << ::testing::PrintToString(filter.host.lines());
    EXPECT_EQ(filter.host.errors(), 0u) << ::testing::PrintToString(filter.host.lines());
}

// A computer whose encoder cannot start gives up for a while and says so.
TEST(SendSession, AnEncoderThatCannotStartStopsTheSession) {
    Hub hub;
    Filter filter(settings_for(hub));
    filter.capture().fps = 0; // no encoder runs at 0 frames a second
    ASSERT_TRUE(
        filter.host.wait_for(filter.status_line("This computer can't send video to Brannovale")));
    const auto lines = filter.host.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("error: Send to Brannovale: the encoder did not start (");
    })) << ::testing::PrintToString(lines);
    EXPECT_TRUE(hub.wait_for("gone", 1));
    EXPECT_FALSE(filter.link.wanted);
    // No new session while the failure holds.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(hub.log("hello").size(), 1u);
    EXPECT_TRUE(hub.log("stream_config").empty());
}

// The stop flag ends the thread promptly, parked or sending; set before it
// starts, the thread does nothing at all.
TEST(SendSession, StopsPromptly) {
    struct Row {
        const char* name;
        bool active;
    };
    for (const Row row : {Row{"parked", false}, Row{"sending", true}}) {
        SCOPED_TRACE(row.name);
        Hub hub;
        Filter filter(settings_for(hub));
        if (row.active) {
            ASSERT_TRUE(hub.wait_for("stream_config", 1));
        } else {
            filter.link.flags->active = false;
            filter.link.wake.wake();
            ASSERT_TRUE(
                filter.host.wait_for(filter.status_line("Already sending from this source")));
        }
        EXPECT_TRUE(filter.stop(2s));
        EXPECT_FALSE(filter.link.wanted);
    }
    Link link(LinkSettings{}, "Stage camera");
    link.stop = true;
    TestHost host;
    run(link, host, "obs-test-4711", RATE, CHANNELS);
    EXPECT_TRUE(host.lines().empty());
}

} // namespace
} // namespace obs_camera_plugin::send
