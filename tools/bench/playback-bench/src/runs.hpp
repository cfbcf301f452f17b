// The measurements as the options ask for them, one file each (run_*.cpp),
// each filling its part of the report.
#pragma once

#include "cable.hpp"
#include "live.hpp"
#include "options.hpp"
#include "output_watch.hpp"
#include "report.hpp"
#include "session.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace playback_bench {

// One codec (run_codec.cpp): one camera not rendered, in the program and
// beside two bare decodes; the bare decode of the recorded stream; then the
// sweep of more cameras. `keep_up` is the share of the camera's rate a
// camera must decode to count as playing.
void run_codec(const Options& options, const std::filesystem::path& scratch, const LiveSetup& one,
               const LiveSetup& many, OutputWatch& output, CodecResult& result, double keep_up);

// The module beside OBS's media source (run_compare.cpp).
Comparison compare(const Options& options, const std::filesystem::path& scratch,
                   const LiveSetup& one, std::optional<Multiplexer>& multiplexer,
                   const std::string& no_cable, OutputWatch& output);

// OBS's media source, more at once (run_media_sweep.cpp).
void media_sweep(const Options& options, const std::filesystem::path& scratch, Report& report);

// Sound in step with pictures (run_sync.cpp).
void sync_rows(const Options& options, const std::filesystem::path& scratch, OutputWatch& output,
               Report& report);

// The soak (run_soak.cpp).
void soak(const Options& options, const std::filesystem::path& scratch, const LiveSetup& one,
          OutputWatch& output, Report& report);

} // namespace playback_bench
