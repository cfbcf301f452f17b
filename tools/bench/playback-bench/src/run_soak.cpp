// One camera in the program scene for a long while.
#include "runs.hpp"

#include "soak.hpp"

#include <chrono>

namespace playback_bench {

// Leaves either soak_error or soak set in the report, never both. The simulator is a local, so it
// ends on return, after the measurement.
void soak(const Options& options, const std::filesystem::path& scratch, const LiveSetup& one,
          OutputWatch& output, Report& report) {
    constexpr auto HUB_START_TIMEOUT = std::chrono::seconds(180);
    // Without a length in the options the soak lasts 60 seconds. The message below drops the
    // fraction, so 90.5 is said as 90 but measured as 90.5.
    const double seconds = options.soak_s.value_or(60);
    say("soak: starting the simulator (pre-encoding its loop)");
    auto hub = SimulatorProcess::start(options.hub_sim, camera_spec(options, "h264", 1),
                                       options.loop_seconds, scratch / "soak-capture.csv",
                                       HUB_START_TIMEOUT);
    if (!hub) {
        report.soak_error = hub.error();
        return;
    }
    say("soak: one camera in the program for " + std::to_string(static_cast<int>(seconds)) + " s");
    auto measured = measure_soak(one, *hub, output, seconds, say);
    if (!measured) {
        report.soak_error = measured.error();
        say("soak: " + measured.error());
        return;
    }
    report.soak = std::move(measured).value();
}

} // namespace playback_bench
