/*
 * Plays two clips from hub-sim into a replay source and checks that the last picture stays on
 * screen. The CLIPS table both tells hub-sim what to send and tells describe() what to expect.
 * While the clips run, the main loop polls the log that hub-sim writes, turns each new event into
 * a printed line and counts the done events. Afterwards it saves the held picture and takes
 * everything down, source first and hub-sim last.
 */
#include "replay_demo.hpp"

#include "media_gen/frame_number.hpp"
#include "obs_harness/harness.hpp"
#include "obs_harness/png.hpp"
#include "obs_harness/threads.hpp"
#include "obs_session.hpp"
#include "output.hpp"
#include "scenario.hpp"
#include "sim_common/temp_folder.hpp"

#include <array>
#include <fstream>
#include <sstream>

namespace obs_demo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct ClipPlan {
    std::uint32_t task;
    std::uint32_t from; // picture numbers of the hub's recording
    std::uint32_t to;
    std::uint32_t speed; // percent
};

// Clip 1 is pictures 15 to 75 at full speed, clip 2 pictures 30 to 60 at a quarter of it. The
// order matters: the last entry's final picture is the one expected on screen at the end.
constexpr std::array<ClipPlan, 2> CLIPS{{{1, 15, 75, 100}, {2, 30, 60, 25}}};

struct ReplayEvent {
    std::uint64_t time_us = 0;
    std::string event;
    std::uint32_t task = 0;
};

// Reads the lines hub-sim has added to its replay log since the last look.
class ReplayLog {
  public:
    explicit ReplayLog(std::filesystem::path path) : path_(std::move(path)) {}

    std::vector<ReplayEvent> fresh() {
        std::vector<ReplayEvent> events;
        std::ifstream file(path_);
        std::string line;
        std::size_t number = 0;
        while (std::getline(file, line)) {
            // getline sets eof when the text ended without a newline. Such a line is not added to
            // read_, so the next call reads it again once it is complete.
            if (number++ <= read_ || line.empty() || file.eof()) {
                continue; // the header, lines seen before, a line still being written
            }
            std::istringstream fields(line);
            std::string time, viewer, event, task;
            if (std::getline(fields, time, ',') && std::getline(fields, viewer, ',') &&
                std::getline(fields, event, ',') && std::getline(fields, task, ',')) {
                events.push_back(
                    {std::stoull(time), event, static_cast<std::uint32_t>(std::stoul(task))});
            }
            read_ = number - 1;
        }
        return events;
    }

  private:
    std::filesystem::path path_;
    std::size_t read_ = 0;
};

const ClipPlan* plan_of(std::uint32_t task) {
    for (const ClipPlan& clip : CLIPS) {
        if (clip.task == task) {
            return &clip;
        }
    }
    return nullptr;
}

// Black all over: nothing shown (and not the number 0).
bool blank(const obs_harness::Picture& picture) {
    for (std::size_t i = 0; i + 2 < picture.rgba.size(); i += 4 * 31) {
        if (picture.rgba[i] > 40 || picture.rgba[i + 1] > 40 || picture.rgba[i + 2] > 40) {
            return false;
        }
    }
    return true;
}

// May wait up to 2 s for a picture, and describe() and the main loop wait with it.
std::string shown_number() {
    auto picture = obs_harness::Obs::next_picture(2s);
    if (!picture) {
        return "no picture";
    }
    if (blank(*picture)) {
        return "nothing yet";
    }
    auto number = media_gen::read_frame_number(picture->rgba, picture->width, picture->height);
    return number ? "picture #" + std::to_string(*number) : "no readable picture";
}

// Gives the line to print, or an empty string for an event with nothing to say. play_us carries
// the time of the latest Play over to the Done that follows, so events must come in log order.
std::string describe(const ReplayEvent& e, std::optional<std::uint64_t>& play_us,
                     obs_source_t* source) {
    const ClipPlan* clip = plan_of(e.task);
    const std::string task = "task " + std::to_string(e.task);
    if (e.event == "clip" && clip != nullptr) {
        return format("%s: hub-sim sent a clip of pictures #%u to #%u at %u%% speed", task.c_str(),
                      clip->from, clip->to, clip->speed);
    }
    if (e.event == "ready") {
        return task + ": Ready; OBS shows " + shown_number() + ", status " + status_of(source);
    }
    if (e.event == "play") {
        play_us = e.time_us;
        return task + ": Play";
    }
    if (e.event == "done" && clip != nullptr) {
        // Both ends count, so clip 2 has 60 - 30 + 1 = 31 pictures, and at 25 % they last as long
        // as 124 at full speed.
        const double lasts = (clip->to - clip->from + 1) / double{CAMERA_FPS} * 100 / clip->speed;
        const double took = play_us ? static_cast<double>(e.time_us - *play_us) / 1e6 : 0;
        return format("%s: Done %.3f s after Play (%.3f s of pictures at %u%%); OBS holds %s",
                      task.c_str(), took, lasts, clip->speed, shown_number().c_str());
    }
    return "";
}

} // namespace

int run_replay(const Options& options, const std::atomic<bool>& stop) {
    sim_common::TempFolder folder("obs-demo", "/tmp");
    if (!folder.made()) {
        complain(folder.failure());
        return 1;
    }
    const std::filesystem::path log_path = folder.path() / "replay.csv";
    const std::string camera =
        format("id=%s,name=Replay camera,codec=%s,size=%ux%u,fps=%u", CAMERA_ID,
               options.codec.c_str(), options.size.width, options.size.height, CAMERA_FPS);
    // Port 0 asks for any free port, so the address to use is read from hub->address after the
    // start.
    std::vector<std::string> arguments = {"--port",
                                          "0",
                                          "--camera",
                                          camera,
                                          "--loop-seconds",
                                          "3",
                                          "--play-after-seconds",
                                          "1",
                                          "--next-clip-after-seconds",
                                          "1.5",
                                          "--replay-log",
                                          log_path.string()};
    for (const ClipPlan& clip : CLIPS) {
        arguments.push_back("--clip");
        arguments.push_back(format("camera=%s,task=%u,from=%u,to=%u,speed=%u", CAMERA_ID, clip.task,
                                   clip.from, clip.to, clip.speed));
    }
    say("starting hub-sim: camera " + camera + " with two replay clips");
    auto hub = start_simulator("hub-sim", options.hub_sim, arguments, stop);
    if (!hub) {
        complain(hub.error());
        return 1;
    }
    const std::string address = "http://" + hub->address;
    say("hub-sim is Orvanta at " + address);

    // Locals are destroyed in reverse order, so on an early return below the source reference goes
    // before libobs is shut down, and the temporary folder goes last.
    ObsRunning obs;
    if (auto failed = obs.start(options, folder.path() / "config")) {
        complain(*failed);
        return 1;
    }
    OBSDataAutoRelease settings = obs_data_create();
    obs_data_set_string(settings, "hub", address.c_str());
    obs_data_set_string(settings, "meet", "demo");
    obs_data_set_string(settings, "platform", "A");
    OBSSourceAutoRelease source =
        obs_harness::Obs::add_source("brannovale_replay", "Platform A replay", settings);
    if (!source) {
        complain("OBS did not create a brannovale_replay source");
        return 1;
    }
    say("added a Brannovale Replay source for the replays of platform A");

    ReplayLog log(log_path);
    std::optional<std::uint64_t> play_us;
    std::size_t done = 0;
    const auto started = Clock::now();
    const auto deadline = started + 60s;
    // Ends when both clips are done, on a stop request, or after 60 s; in each case the run goes
    // on to save a picture and stop in order.
    while (done < CLIPS.size() && !stop.load() && Clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        hub->relay();
        for (const ReplayEvent& e : log.fresh()) {
            // Taken before describe(), whose wait for a picture would otherwise be added to the
            // time printed.
            const double t = std::chrono::duration<double>(Clock::now() - started).count();
            if (std::string line = describe(e, play_us, source); !line.empty()) {
                say(format("t=%.2fs ", t) + line);
            }
            done += e.event == "done" ? 1 : 0;
        }
    }
    if (done < CLIPS.size()) {
        complain(stop.load() ? "interrupted; stopping"
                             : "the clips did not all finish within a minute");
    }

    // The last clip's last picture stays on screen.
    bool held = false;
    std::string saving = "OBS rendered no picture to save";
    std::this_thread::sleep_for(500ms);
    if (auto picture = obs_harness::Obs::next_picture(2s)) {
        auto number = media_gen::read_frame_number(picture->rgba, picture->width, picture->height);
        // An unreadable number is an empty optional and compares unequal, so held stays false.
        held = number == CLIPS.back().to;
        if (auto failed = obs_harness::write_png(*picture, options.png)) {
            saving = "could not save " + options.png + ": " + *failed;
            held = false;
        } else {
            // The temporary string behind c_str() lives until the end of this statement, by which
            // time format() has copied it.
            saving =
                format("saved %s, the picture held after the last clip: %s", options.png.c_str(),
                       number ? ("#" + std::to_string(*number)).c_str() : "unreadable");
        }
    }
    say(saving);

    obs_harness::Obs::remove_source(source);
    // Drops this function's own reference; libobs destroys a source only when the last one is
    // gone, and the wait below is for the thread to end with it.
    source = nullptr;
    // Linux keeps 15 characters of a thread's name, hence the clipped text.
    const bool threads_ended =
        wait_until(5s, [] { return obs_harness::count_threads_named("brannovale-repl") == 0; });
    hub->relay();
    obs.stop();
    hub->child.stop();
    if (!threads_ended) {
        complain("the replay source's thread was still running 5 s after the source was removed");
    }
    say(format("%zu of %zu clips played to Done; stopped the source, OBS and hub-sim", done,
               CLIPS.size()));
    // Success takes all three: every clip done, the right picture held and saved, and the source's
    // thread gone.
    return done == CLIPS.size() && held && threads_ended ? 0 : 1;
}

} // namespace obs_demo
