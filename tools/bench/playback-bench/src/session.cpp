#include "session.hpp"

#include "obs_harness/harness.hpp"

#include <cstdarg>
#include <cstdio>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <obs.h>
#include <optional>
#include <string_view>
#include <util/base.h>

namespace playback_bench {
namespace {

// libobs's log: only the module's errors are kept for the report; other errors
// and warnings go to stderr; the rest is dropped.
struct ObsLog {
    std::mutex lock;
    std::map<std::string, std::size_t> module_errors; // text, times
};
ObsLog OBS_LOG;

} // namespace

void on_obs_log(int level, const char* format, va_list args, void*) {
    if (level > LOG_WARNING) {
        return;
    }
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    std::string line(text);
    std::lock_guard guard(OBS_LOG.lock);
    if (line.rfind("[brannovale-camera]", 0) == 0) {
        if (level <= LOG_ERROR) {
            ++OBS_LOG.module_errors[line];
        }
        return;
    }
    std::fprintf(stderr, "libobs: %s\n", text);
}

// A private folder for the module's configuration and the capture logs,
// removed at the end.
class TempFolder {
  public:
    explicit TempFolder(bool keep) : keep_(keep) {
        char pattern[] = "/tmp/playback-bench-XXXXXX";
        if (::mkdtemp(pattern) != nullptr) {
            path_ = pattern;
        }
    }
    ~TempFolder() {
        if (!path_.empty() && !keep_) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    bool keep_;
    std::filesystem::path path_;
};

void capture_obs_log() {
    base_set_log_handler(on_obs_log, nullptr);
}

std::vector<std::string> stop_obs_log() {
    base_set_log_handler(nullptr, nullptr);
    std::vector<std::string> notes;
    std::lock_guard guard(OBS_LOG.lock);
    for (const auto& [line, times] : OBS_LOG.module_errors) {
        notes.push_back("logged " + std::to_string(times) + " time(s): " + line);
    }
    return notes;
}

std::optional<std::string> ObsSession::open(const Options& options,
                                            const std::filesystem::path& config_root,
                                            std::unique_ptr<ObsSession>& session) {
    obs_harness::Options obs;
    obs.width = options.width;
    obs.height = options.height;
    obs.fps = options.fps;
    obs.config_root = config_root;
    if (auto failed = obs_harness::Obs::start(obs)) {
        return failed;
    }
    session.reset(new ObsSession());
    return obs_harness::Obs::load_module(options.module);
}

ObsSession::~ObsSession() {
    obs_harness::Obs::shutdown();
}

CameraSpec camera_spec(const Options& options, const std::string& codec, std::size_t number) {
    CameraSpec camera;
    camera.id = codec + "-" + std::to_string(number);
    camera.codec = codec;
    camera.bit_rate = options.bit_rate;
    camera.keyint = options.keyint;
    camera.fps = options.fps;
    return camera;
}

namespace {

// Why OBS's media source cannot be played here, if it cannot: loads the
// obs-ffmpeg plug-in into this libobs.
std::string load_media_source_once(const Options& options);

} // namespace

std::string load_media_source(const Options& options) {
    if (!options.media_source) {
        return "--no-media-source";
    }
    // Loaded at most once: the comparison and the sound rows both use it.
    static const std::string why_not = load_media_source_once(options);
    return why_not;
}

namespace {

struct FoundModule {
    std::filesystem::path binary;
    std::filesystem::path data;
};

// Where libobs itself would find obs-ffmpeg: its own module folders, as OBS
// Studio searches them, whatever the release's layout.
std::optional<FoundModule> find_obs_ffmpeg() {
    std::optional<FoundModule> found;
    obs_find_modules2(
        [](void* param, const obs_module_info2* info) {
            auto* module = static_cast<std::optional<FoundModule>*>(param);
            if (!*module && info->name != nullptr && std::string_view(info->name) == "obs-ffmpeg" &&
                info->bin_path != nullptr && info->data_path != nullptr) {
                *module = FoundModule{info->bin_path, info->data_path};
            }
        },
        &found);
    return found;
}

std::string load_media_source_once(const Options& options) {
    FoundModule module{options.obs_ffmpeg, options.obs_ffmpeg_data};
    if (module.binary.empty()) {
        auto found = find_obs_ffmpeg();
        if (!found) {
            return "libobs finds no obs-ffmpeg plug-in in its module folders (scripts/setup gui "
                   "installs OBS Studio, which ships it; --obs-ffmpeg names another)";
        }
        module = *found;
    }
    if (module.data.empty()) {
        return "--obs-ffmpeg needs --obs-ffmpeg-data beside it";
    }
    std::error_code error;
    if (!std::filesystem::exists(module.binary, error)) {
        return "OBS's obs-ffmpeg plug-in is not at " + module.binary.string() +
               " (scripts/setup gui installs OBS Studio, which ships it)";
    }
    // Kept mapped until the process ends: libobs unloads its modules when it
    // shuts down, and with obs-ffmpeg would go libavformat and libsrt, whose
    // own threads outlive the sockets that started them.
    if (::dlopen(module.binary.c_str(), RTLD_NOW | RTLD_NODELETE) == nullptr) {
        return "loading " + module.binary.string() + ": " + ::dlerror();
    }
    if (auto failed = obs_harness::Obs::load_module(module.binary, module.data)) {
        return "loading " + module.binary.string() + ": " + *failed;
    }
    return {};
}

} // namespace

} // namespace playback_bench
