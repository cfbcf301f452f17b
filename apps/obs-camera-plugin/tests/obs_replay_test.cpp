// The replay source inside real libobs against hub-sim's replay watch: every
// picture OBS outputs is read back (its burned-in number is its index in
// hub-sim's loop) with its frame time, and hub-sim's replay log says when it
// sent Play and when Ready and Done came back, on the same clock.
#include "hub_sim.hpp"
#include "media_gen/frame_number.hpp"
#include "obs_fixture.hpp"
#include "output_reading.hpp"
#include "support/temp_folder.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <obs.hpp>
#include <sstream>
#include <thread>

namespace obs_camera_plugin::testing {
namespace {

using namespace std::chrono_literals;

// An arbitrary origin. The tests use capture times only as differences, so this base cancels out.
constexpr std::uint64_t base_capture_us = 5'000'000'000;
// Must equal the fps=30 in the camera argument below, because the due times are worked out from
// it.
constexpr std::uint64_t fps = 30;
constexpr std::uint64_t obs_frame_us = 33'333;

// Multiplies before dividing, so rounding does not build up along the loop: indexes 1, 2 and 3 lie
// 33,333, 66,666 and 100,000 us after the base.
std::uint64_t capture_us(std::uint64_t index) {
    return base_capture_us + index * 1'000'000 / fps;
}

// The end of a window that closes at an event: OBS stamps a frame when it
// starts it and draws it just after, so the frame stamped just before the
// event may already show what the event did.
std::uint64_t before(std::uint64_t event_us) {
    return event_us - obs_frame_us;
}

// One row of hub-sim's replay log, without its viewer column.
struct ReplayEvent {
    std::uint64_t time_us = 0;
    std::string event;
    std::uint32_t task = 0;
};

// Reads the whole log afresh on every call, since hub-sim may still be adding to it. A file that
// does not exist yet gives an empty list, so callers can poll before the first row is written.
std::vector<ReplayEvent> read_replay_log(const std::filesystem::path& path) {
    std::vector<ReplayEvent> events;
    std::ifstream file(path);
    std::string line;
    std::getline(file, line); // header
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string time, viewer, event, task;
        // A row with fewer than four fields, or with nothing after its third comma, fails here and
        // is skipped. The number conversions below throw on text that is not a number.
        if (std::getline(fields, time, ',') && std::getline(fields, viewer, ',') &&
            std::getline(fields, event, ',') && std::getline(fields, task, ',')) {
            events.push_back(
                {std::stoull(time), event, static_cast<std::uint32_t>(std::stoul(task))});
        }
    }
    return events;
}

// Returns the first matching row. The tests give every clip its own task number, so event and task
// together name one moment.
std::optional<std::uint64_t> event_time(const std::vector<ReplayEvent>& events,
                                        const std::string& event, std::uint32_t task) {
    for (const ReplayEvent& e : events) {
        if (e.event == event && e.task == task) {
            return e.time_us;
        }
    }
    return std::nullopt;
}

bool wait_for_event(const std::filesystem::path& log, const std::string& event, std::uint32_t task,
                    std::chrono::milliseconds timeout) {
    return wait_until(timeout,
                      [&] { return event_time(read_replay_log(log), event, task).has_value(); });
}

// Every picture OBS outputs while it lives: its frame time and burned-in
// number (none when the output is blank or unreadable).
class OutputRecord {
  public:
    // The time is in microseconds to match the replay log. A missing number is a result in itself:
    // the tests for a blanked output look for it.
    struct Entry {
        std::uint64_t frame_us = 0;
        std::optional<std::uint16_t> number;
    };

    // The callback holds a pointer to this object, so the record has to stay where it is until the
    // destructor takes the callback away.
    OutputRecord() {
        obs_harness::Obs::observe_pictures([this](const obs_harness::Picture& picture) {
            Entry entry{picture.timestamp_ns / 1000, std::nullopt};
            if (!dark(picture)) {
                entry.number =
                    media_gen::read_frame_number(picture.rgba, picture.width, picture.height);
            }
            // The number is read before the lock is taken, so a test looking through the entries
            // does not wait for the image work.
            std::lock_guard guard(lock_);
            entries_.push_back(entry);
        });
    }
    // Runs before the members are destroyed, so the observer is gone before the list and mutex it
    // writes to.
    ~OutputRecord() { obs_harness::Obs::observe_pictures({}); }

    // Includes from_us and excludes to_us. The result is a copy, so callers go through it without
    // the lock while new pictures arrive. A window that ends at or before its start gives an empty
    // list.
    std::vector<Entry> between(std::uint64_t from_us, std::uint64_t to_us) const {
        std::lock_guard guard(lock_);
        std::vector<Entry> found;
        for (const Entry& e : entries_) {
            if (e.frame_us >= from_us && e.frame_us < to_us) {
                found.push_back(e);
            }
        }
        return found;
    }

    // Takes no lock itself because between() does, and locking the same std::mutex twice on one
    // thread is not allowed. Blank entries cannot match, as an empty optional differs from every
    // number.
    std::optional<std::uint64_t> first_shown(std::uint16_t number, std::uint64_t after_us) const {
        for (const Entry& e : between(after_us, UINT64_MAX)) {
            if (e.number == number) {
                return e.frame_us;
            }
        }
        return std::nullopt;
    }

  private:
    mutable std::mutex lock_;
    std::vector<Entry> entries_;
};

OBSDataAutoRelease replay_settings(const HubSim& hub) {
    OBSDataAutoRelease settings = obs_data_create();
    obs_data_set_string(settings, "hub", hub.hub().c_str());
    obs_data_set_string(settings, "meet", "m1");
    obs_data_set_string(settings, "platform", "p1");
    return settings;
}

// The id has to match the camera=cam1 in the clip arguments.
const std::string camera = "id=cam1,size=320x180,fps=30,keyint=30";

// Both from and to are shown, and speed is a percentage: at 50 a picture stays up twice as long as
// it took to capture.
struct ClipPlan {
    std::uint32_t task;
    std::uint16_t from;
    std::uint16_t to;
    std::uint64_t speed;
};

std::string clip_argument(const ClipPlan& clip) {
    return "camera=cam1,task=" + std::to_string(clip.task) + ",from=" + std::to_string(clip.from) +
           ",to=" + std::to_string(clip.to) + ",speed=" + std::to_string(clip.speed);
}

TEST(Replay, ClipsPlayAtTheirSpeedsWithEachPictureOnTimeAndTheLastOneHeld) {
    // Task numbers must run on without gaps, because the end of a clip's window is looked up as
    // the "clip" event of task + 1. The last clip has a single picture, which is both its first
    // and its last.
    const ClipPlan clips[] = {{1, 10, 22, 100}, {2, 31, 37, 50}, {3, 41, 44, 25}, {4, 50, 50, 50}};
    TempFolder folder("replay");
    const auto log = folder.path() / "replay.csv";
    std::vector<std::string> arguments = {"--camera",
                                          camera,
                                          "--play-after-seconds",
                                          "0.3",
                                          "--next-clip-after-seconds",
                                          "0.6",
                                          "--replay-log",
                                          log.string()};
    for (const ClipPlan& clip : clips) {
        arguments.insert(arguments.end(), {"--clip", clip_argument(clip)});
    }
    HubSim hub(arguments);
    ASSERT_TRUE(hub.ready());
    OutputRecord output;
    // Counted before the source exists, so that connections logged by earlier tests in this
    // process do not count against this one.
    const std::size_t sessions = obs_harness::count_log("waiting on Orvanta");
    OBSSourceAutoRelease source =
        obs_harness::Obs::add_source("brannovale_replay", "replay", replay_settings(hub));
    ASSERT_TRUE(wait_for_event(log, "done", 4, 30s));
    std::this_thread::sleep_for(600ms); // the last picture held for a while
    const auto events = read_replay_log(log);

    for (const ClipPlan& clip : clips) {
        SCOPED_TRACE("task " + std::to_string(clip.task));
        const auto sent = event_time(events, "clip", clip.task);
        const auto ready = event_time(events, "ready", clip.task);
        const auto play = event_time(events, "play", clip.task);
        const auto done = event_time(events, "done", clip.task);
        ASSERT_TRUE(sent && ready && play && done);
        // The last clip has no successor, so its window closes 0.5 s after Done, within the 600 ms
        // waited above.
        const std::uint64_t next =
            event_time(events, "clip", clip.task + 1).value_or(*done + 500'000);

        // Frozen on the first picture until Play; only the clip's pictures are shown.
        for (const auto& e : output.between(*ready + 50'000, *play)) {
            // The 50 ms after Ready gives the first picture time to reach the output. A blank
            // output fails here too.
            EXPECT_EQ(e.number, clip.from);
        }
        for (const auto& e : output.between(*ready + 50'000, before(next))) {
            ASSERT_TRUE(e.number);
            EXPECT_GE(*e.number, clip.from);
            EXPECT_LE(*e.number, clip.to);
        }
        // Each picture within one OBS frame of its due time after Play.
        std::string late;
        // Starts at the second picture because the first is on screen before Play. A clip of one
        // picture skips this loop.
        for (std::uint16_t number = clip.from + 1; number <= clip.to; ++number) {
            // For task 2 at 50 percent, picture 32 was captured 33,333 us after picture 31, so it
            // is due 66,666 us after Play. In task 3 at 25 percent, picture 44 is due 400,000 us
            // after Play.
            const std::uint64_t due =
                *play + (capture_us(number) - capture_us(clip.from)) * 100 / clip.speed;
            auto shown = output.first_shown(number, *play);
            if (!shown) {
                // Faults are gathered in one string, so a failing run reports all the clip's late
                // or absent pictures together. The limits are written as sums because the times
                // are unsigned and a difference could wrap.
                late += " #" + std::to_string(number) + " never shown;";
            } else if (*shown > due + obs_frame_us || *shown + obs_frame_us < due) {
                // The cast comes before the division, so an early picture's wrapped difference
                // turns into a small negative number: 40,000 us early reads as -40 ms.
                late += " #" + std::to_string(number) + " shown " +
                        std::to_string(static_cast<std::int64_t>(*shown - due) / 1000) +
                        " ms from due;";
            }
        }
        EXPECT_TRUE(late.empty()) << late;
        // Done one stretched picture duration after the last picture went on
        // screen; the last picture stays.
        const std::uint64_t span =
            (capture_us(clip.to + 1) - capture_us(clip.to)) * 100 / clip.speed;
        // A single picture is on screen before Play, so its time counts from Play. A last picture
        // that was not shown gives 0, which makes the upper limit on Done fail.
        const std::uint64_t last_shown =
            clip.from == clip.to ? *play : output.first_shown(clip.to, *play).value_or(0);
        // Done may be up to 1 ms early, to absorb rounding and small timing differences, and up to
        // one OBS frame late.
        EXPECT_GE(*done + 1'000, last_shown + span);
        EXPECT_LE(*done, last_shown + span + obs_frame_us);
        const auto after = output.between(*done, before(next));
        // Without this check an empty window would let the loop below pass with nothing compared.
        ASSERT_FALSE(after.empty());
        for (const auto& e : after) {
            EXPECT_EQ(e.number, clip.to);
        }
    }
    EXPECT_EQ(obs_harness::count_log("waiting on Orvanta"), sessions + 1); // one connection
    obs_harness::Obs::remove_source(source);
}

TEST(Replay, ABrokenClipIsLoggedOnceBlankedAndTheNextClipPlaysOnTheSameConnection) {
    // The first text is the value of hub-sim's fault option, the second the reason expected at the
    // end of the source's log line.
    struct Fault {
        const char* fault;
        const char* text;
    };
    const Fault faults[] = {
        {"gap", "frame 12 came where 11 belongs"},
        {"order", "a frame came out of time order"},
        {"after", "a frame came after the last"},
        {"no-from", "no frame at the first time to show"},
        {"oversize", "the clip is over 48 MB"},
    };
    TempFolder folder("replay");
    const auto log = folder.path() / "replay.csv";
    std::vector<std::string> arguments = {"--camera",
                                          camera,
                                          "--play-after-seconds",
                                          "0.1",
                                          "--next-clip-after-seconds",
                                          "0.3",
                                          "--replay-log",
                                          log.string()};
    std::uint32_t task = 0;
    for (const Fault& f : faults) {
        ++task;
        arguments.insert(arguments.end(), {"--clip", "camera=cam1,task=" + std::to_string(task) +
                                                         ",from=10,to=20,cut=1,fault=" + f.fault});
    }
    // Five faults take tasks 1 to 5, so the good clip is task 6. Its "clip" event also closes the
    // last fault's blank window.
    const std::uint32_t good = task + 1;
    arguments.insert(arguments.end(),
                     {"--clip", "camera=cam1,task=" + std::to_string(good) + ",from=10,to=20"});
    HubSim hub(arguments);
    ASSERT_TRUE(hub.ready());
    OutputRecord output;
    const std::size_t sessions = obs_harness::count_log("waiting on Orvanta");
    OBSSourceAutoRelease source =
        obs_harness::Obs::add_source("brannovale_replay", "replay", replay_settings(hub));
    ASSERT_TRUE(wait_for_event(log, "done", good, 60s));
    const auto events = read_replay_log(log);

    task = 0;
    for (const Fault& f : faults) {
        ++task;
        SCOPED_TRACE(f.fault);
        const std::string line = "[brannovale-camera] Platform p1 replay: task " +
                                 std::to_string(task) + " cannot play: ";
        // The first count takes any reason and the second the expected one. Both being 1 means the
        // task logged one such line, with the right reason.
        EXPECT_EQ(obs_harness::count_log(line), 1u);
        EXPECT_EQ(obs_harness::count_log(line + f.text), 1u);
        // Blank from a little after the clip's frames were all sent until the next clip.
        const auto frames = event_time(events, "frames", task);
        const auto next = event_time(events, "clip", task + 1);
        ASSERT_TRUE(frames && next);
        for (const auto& e : output.between(*frames + 100'000, before(*next))) {
            EXPECT_FALSE(e.number);
        }
    }
    // Starts true and turns false at the first line of another level. The counts above have
    // already shown that there are such lines to check.
    bool error_level = true;
    for (const auto& line : obs_harness::log_lines()) {
        if (line.text.find("cannot play") != std::string::npos) {
            error_level = error_level && line.level == LOG_ERROR;
        }
    }
    EXPECT_TRUE(error_level);
    EXPECT_EQ(obs_harness::count_log("waiting on Orvanta"), sessions + 1); // one connection
    obs_harness::Obs::remove_source(source);
}

TEST(Replay, EndAndANewClipReplaceTheCurrentOneAndTheStatusFollows) {
    TempFolder folder("replay");
    const auto log = folder.path() / "replay.csv";
    // Task 21 runs at 10 percent, where its 41 pictures would take about 13.7 s, so End comes
    // while it is still playing. Task 22 has play=0 and gives way to task 23, which plays to its
    // end.
    HubSim hub({"--camera", camera, "--play-after-seconds", "0.5", "--next-clip-after-seconds",
                "0.5", "--replay-log", log.string(), "--clip",
                "camera=cam1,task=21,from=10,to=50,speed=10,cut=1.5,end=1", "--clip",
                "camera=cam1,task=22,from=5,to=8,play=0,cut=1", "--clip",
                "camera=cam1,task=23,from=30,to=35"});
    ASSERT_TRUE(hub.ready());
    OutputRecord output;
    OBSSourceAutoRelease source =
        obs_harness::Obs::add_source("brannovale_replay", "replay", replay_settings(hub));
    ASSERT_TRUE(wait_for_event(log, "ready", 21, 20s));
    // The hub logs a message on its arrival, which may come before the
    // source has published its status.
    EXPECT_TRUE(wait_until(2s, [&] { return status_of(source) == "Ready"; }));
    ASSERT_TRUE(wait_for_event(log, "play", 21, 5s));
    EXPECT_TRUE(wait_until(2s, [&] { return status_of(source) == "Playing"; }));

    ASSERT_TRUE(wait_for_event(log, "done", 23, 20s));
    EXPECT_TRUE(obs_harness::wait_for_log("Platform p1 replay: task 21: ended", 1s));
    EXPECT_TRUE(obs_harness::wait_for_log("Platform p1 replay: task 22: replaced", 1s));
    // A clip that was ended must not be logged as done as well.
    EXPECT_EQ(obs_harness::count_log("task 21: done"), 0u);
    // After Done the source goes back from Playing to Ready, the same status it had before Play.
    EXPECT_TRUE(wait_until(2s, [&] { return status_of(source) == "Ready"; }));
    const auto events = read_replay_log(log);
    const auto ended = event_time(events, "end", 21);
    const auto next = event_time(events, "clip", 22);
    ASSERT_TRUE(ended && next);
    for (const auto& e : output.between(*ended + 100'000, before(*next))) {
        EXPECT_FALSE(e.number);
    }

    // Settings that lead nowhere: the status says so.
    OBSDataAutoRelease elsewhere = obs_data_create();
    obs_data_set_string(elsewhere, "hub", "http://127.0.0.1:1");
    obs_data_set_string(elsewhere, "meet", "m1");
    obs_data_set_string(elsewhere, "platform", "p1");
    // Changes the settings of the running source, so it has to give up a hub that was working.
    obs_source_update(source, elsewhere);
    EXPECT_TRUE(wait_until(3s, [&] { return status_of(source) == "Orvanta isn't answering"; }));
    obs_harness::Obs::remove_source(source);
}

// The VmRSS line gives kilobytes, as in "VmRSS:   2048 kB". stoull skips the leading spaces and
// stops at the unit, giving 2,097,152 bytes. Without the file or the line the result is 0.
std::uint64_t resident_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stoull(line.substr(6)) * 1024;
        }
    }
    return 0;
}

// AddressSanitizer keeps freed memory in its quarantine, so the process's
// resident size then says nothing about what a clip holds.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool FREED_MEMORY_IS_HELD = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the sanitizer through __has_feature. The call sits in its own nested #if because a
// preprocessor without that macro could not parse it.
constexpr bool FREED_MEMORY_IS_HELD = true;
#else
constexpr bool FREED_MEMORY_IS_HELD = false;
#endif
#else
constexpr bool FREED_MEMORY_IS_HELD = false;
#endif

// Samples this process's memory while the clip arrives and plays, and limits the growth from
// before the source was added to the highest sample.
TEST(Replay, AClipIsKeptCompressedUntilItsPicturesAreDue) {
    if (FREED_MEMORY_IS_HELD) {
        GTEST_SKIP() << "AddressSanitizer's quarantine holds freed pictures";
    }
    // 60 pictures of 1280x720 (1.4 MB each decoded) padded to about 40 MB
    // compressed: decoded all at once they would take twice that again. What
    // a played clip may add besides its compressed frames: the decoder's
    // reference pictures, OBS's own copies of shown frames and the hand-off's
    // four, about 12 pictures measured here; the bound allows twice that.
    constexpr std::uint64_t pad = 690'000;
    TempFolder folder("replay");
    const auto log = folder.path() / "replay.csv";
    HubSim hub({"--camera", "id=cam1,size=1280x720,fps=30,keyint=60", "--play-after-seconds", "1",
                "--replay-log", log.string(), "--clip",
                "camera=cam1,task=31,from=0,to=59,pad=" + std::to_string(pad)});
    ASSERT_TRUE(hub.ready());
    // Inside this test the name hides the before() function above.
    const std::uint64_t before = resident_bytes();
    std::uint64_t most = before;
    OBSSourceAutoRelease source =
        obs_harness::Obs::add_source("brannovale_replay", "replay", replay_settings(hub));
    ASSERT_TRUE(wait_until(60s, [&] {
        // Sampled ahead of the log check, so the poll that finds Done still adds its reading. As
        // most starts at before and can only rise, the subtraction below cannot wrap.
        most = std::max(most, resident_bytes());
        return event_time(read_replay_log(log), "done", 31).has_value();
    }));
    EXPECT_TRUE(obs_harness::wait_for_log("task 31: all 60 frames in", 1s));
    // Counts the padding alone: 60 times 690,000 is 41.4 MB.
    const std::uint64_t compressed = 60 * pad;
    // A 4:2:0 picture takes one and a half bytes per pixel, here 1,382,400 bytes.
    const std::uint64_t decoded = 1280 * 720 * 3 / 2;
    // The limit is about 74.6 MB. Holding all 60 decoded pictures beside the compressed clip would
    // take about 124 MB, well past it.
    EXPECT_LT(most - before, compressed + 24 * decoded)
        << "grew by " << (most - before) / 1'000'000 << " MB";
    obs_harness::Obs::remove_source(source);
}

} // namespace
} // namespace obs_camera_plugin::testing

int main(int argc, char** argv) {
    return obs_camera_plugin::testing::run_obs_tests(argc, argv);
}
