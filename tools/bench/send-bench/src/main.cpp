// send-bench: the cost of the camera sender's send path. The same paced 1080p30
// stream goes once through camera_protocol::sender::Sender to a WebSocket
// stand-in for the hub and once as raw bytes down a loopback socket; the
// figures (latency to the receiver, CPU per picture, drops, and the sender's
// ratios to the raw write) are printed and written as markdown.
#include "modes.hpp"
#include "pictures.hpp"
#include "process_info.hpp"
#include "report.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

namespace send_bench {
namespace {

// The usage text repeats these defaults by hand, so change both together.
struct Options {
    std::filesystem::path out = "send-bench-results.md";
    bool append = false;
    double seconds = 10;
    StreamShape shape;
    bool help = false;
};

constexpr const char* USAGE = R"(usage: send-bench [options]
Sends a paced 1920x1080 30 fps stream of random bytes through the camera
sender to a WebSocket receiver on 127.0.0.1, then the same pictures as raw
writes to a loopback socket, and reports latency, drops and CPU per picture
of both and the sender's ratios to the raw write.

  --seconds S     seconds per mode (10)
  --bitrate BPS   stream bit rate (6000000)
  --keyint N      pictures from one key frame to the next (30)
  --out FILE      markdown results (default send-bench-results.md)
  --append        add to FILE instead of replacing it
)";

// Accepts the text only if the whole of it is a number: "30x" stops at the x and fails, though 30
// has by then been stored. Callers must not use the output after false.
template <class T> bool parse_number(const std::string& text, T& out) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Returns the error text, or nothing on success. Parsing goes on after --help, so a bad option
// behind it is still reported as an error.
std::optional<std::string> parse_options(int argc, char** argv, Options& options) {
    for (int k = 1; k < argc; ++k) {
        const std::string name = argv[k];
        if (name == "--help" || name == "-h") {
            options.help = true;
            continue;
        }
        if (name == "--append") {
            options.append = true;
            continue;
        }
        // Tested before the value is looked for, so an unknown name at the end of the line is not
        // reported as a missing value.
        if (name != "--seconds" && name != "--bitrate" && name != "--keyint" && name != "--out") {
            return "unknown option " + name;
        }
        if (k + 1 >= argc) {
            return "missing value for " + name;
        }
        const std::string value = argv[++k];
        bool ok = true;
        if (name == "--seconds") {
            // from_chars also reads "nan" and "inf" for a double; NaN fails the first comparison
            // and infinity the second.
            ok = parse_number(value, options.seconds) && options.seconds > 0 &&
                 options.seconds <= 3600;
        } else if (name == "--bitrate") {
            // The floor makes the average picture at least key_ratio bytes long. At 6,000,000 bits
            // per second and 30 fps the average is 25,000 bytes.
            ok = parse_number(value, options.shape.bit_rate) &&
                 options.shape.bit_rate >= 8 * options.shape.fps * options.shape.key_ratio;
        } else if (name == "--keyint") {
            ok = parse_number(value, options.shape.keyint) && options.shape.keyint > 0;
        } else {
            options.out = value;
        }
        if (!ok) {
            return "bad value for " + name + ": " + value;
        }
    }
    return std::nullopt;
}

int run(const Options& options) {
    Report report;
    report.date = now_text();
    report.machine = machine_description();
    report.load_start = load_average();
    report.shape = options.shape;
    report.seconds = options.seconds;
    std::cout << "load average at the start: " << report.load_start << "\n";
    say("machine: " + report.machine);

    // 10 seconds at 30 fps give 300 pictures. A span such as 0.01 seconds rounds to 0 and is
    // raised to 1 below, so there is still something to send.
    const auto count = static_cast<std::size_t>(std::llround(options.seconds * options.shape.fps));
    // Made once and before either mode, so both send identical bytes and neither measured span
    // contains the cost of making them.
    const auto pictures = make_pictures(options.shape, std::max<std::size_t>(count, 1), 0x5eed);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", options.seconds);
    say("sender: " + std::to_string(pictures.size()) + " pictures over " + seconds + " s");
    report.sender = run_sender_mode(pictures, options.shape);
    say("raw write: the same pictures");
    // Starts only after the sender mode has returned, so the two do not compete for the processor.
    report.raw = run_raw_mode(pictures, options.shape);
    report.load_end = load_average();

    const std::string text = render(report);
    std::cout << "\n" << text;
    std::ofstream file(options.out, options.append ? std::ios::app : std::ios::trunc);
    file << (options.append ? "\n" : "") << text;
    // Closing flushes the buffered text, so the test below catches a failed last write as well as
    // a file that did not open.
    file.close();
    if (!file) {
        std::cerr << "send-bench: could not write " << options.out << "\n";
        return 1;
    }
    std::cout << "\n"
              << (options.append ? "added to " : "written to ") << options.out.string() << "\n";
    // A mode that could not start or connect returns with nothing submitted. The report is written
    // even then, and only the exit status shows the failure.
    const bool both_ran = report.sender.submitted > 0 && report.raw.submitted > 0;
    return both_ran ? 0 : 1;
}

} // namespace
} // namespace send_bench

// Exits with 2 for a bad command line, 1 for a run that failed or could not write its file, and 0
// otherwise.
int main(int argc, char** argv) {
    send_bench::Options options;
    if (auto error = send_bench::parse_options(argc, argv, options)) {
        std::cerr << "send-bench: " << *error << "\n" << send_bench::USAGE;
        return 2;
    }
    if (options.help) {
        std::cout << send_bench::USAGE;
        return 0;
    }
    return send_bench::run(options);
}
