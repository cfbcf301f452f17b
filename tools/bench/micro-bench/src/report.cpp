/*
 * Turns Google Benchmark's runs into a markdown report. Collector::ReportRuns receives runs as the
 * library finishes them, converts each to nanoseconds per iteration and keeps it under its
 * registered name, or keeps a failure text instead, then passes the runs on to the console. Once
 * the measurements are over, render takes those two collections and writes one section per group
 * that has figures. The two halves meet through the case names alone, so a name registered
 * elsewhere has to match the strings looked up here, or its cell reads "n/a".
 */
#include "report.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <sstream>

namespace micro_bench {
namespace {

// Fixed-point text with the given number of decimals: 12.345 with 1 gives "12.3". snprintf cuts a
// result longer than 63 characters instead of overrunning the buffer.
std::string number(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// The pointer leads into the map, so it holds for as long as the entry stays there. Null means the
// case has no figure, which rate and time_of print as "n/a".
const Figure* find(const std::map<std::string, Figure>& figures, const std::string& name) {
    auto found = figures.find(name);
    return found == figures.end() ? nullptr : &found->second;
}

// Names with a common prefix sit together in the sorted map, and lower_bound lands on the first of
// them. For "read/" that could be "read/raw/1MiB"; if the key found does not start with the group,
// no case of the group has a figure.
bool measured(const std::map<std::string, Figure>& figures, const std::string& group) {
    auto found = figures.lower_bound(group);
    return found != figures.end() && found->first.rfind(group, 0) == 0;
}

// Megabytes of 10^6 bytes, without decimals: 1.25e9 bytes a second gives "1250". A case that
// reported no byte count gives "n/a", as a missing one does.
std::string rate(const Figure* figure) {
    if (figure == nullptr || !figure->bytes_per_second) {
        return "n/a";
    }
    return number(*figure->bytes_per_second / 1e6, 0);
}

// `unit_ns` is the length of the printed unit in nanoseconds: 1 for ns, 1e3 for µs, 1e6 for ms.
// With 1e3 and one decimal, 12345 ns prints as "12.3".
std::string time_of(const Figure* figure, double unit_ns, int decimals, bool cpu = false) {
    if (figure == nullptr) {
        return "n/a";
    }
    return number((cpu ? figure->cpu_ns : figure->real_ns) / unit_ns, decimals);
}

// Why a run ended with SkipWithError, if it did. Google Benchmark 1.8 replaced
// the run's error flag and message with its skip state.
template <class R> std::optional<std::string> failure_of(const R& run) {
    // The branch is chosen at compile time by whether the run type has a `skipped` member. This
    // has to be a template: only there is the branch not taken left uncompiled, so that naming the
    // other library version's members is no error.
    if constexpr (requires { run.skipped; }) {
        if (run.skipped) {
            return run.skip_message;
        }
    } else {
        if (run.error_occurred) {
            return run.error_message;
        }
    }
    return std::nullopt;
}

} // namespace

void Collector::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        if (auto failure = failure_of(run)) {
            // A failed case gets no figure from this run; its reason is printed at the end of the
            // report.
            failures_.push_back(run.benchmark_name() + ": " + *failure);
            continue;
        }
        // With --benchmark_repetitions the median stands for the case.
        const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        // Single runs and medians pass; the other aggregates, such as the mean and the standard
        // deviation, would otherwise overwrite the figure under the same name.
        if (run.run_type != Run::RT_Iteration && !median) {
            continue;
        }
        // The adjusted times are per iteration in the run's own unit, and the multiplier is how
        // many of those units make a second. For microseconds it is 1e6, so to_ns is 1000.
        const double to_ns = 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
        Figure figure;
        figure.real_ns = run.GetAdjustedRealTime() * to_ns;
        figure.cpu_ns = run.GetAdjustedCPUTime() * to_ns;
        figure.iterations = run.iterations;
        figure.repetitions = median ? run.repetitions : 1;
        for (const auto& [name, counter] : run.counters) {
            // The library turns SetBytesProcessed into a counter of this name, already divided by
            // the time. It gets a field of its own so that its absence can be told from zero.
            if (name == "bytes_per_second") {
                figure.bytes_per_second = counter.value;
            } else {
                figure.counters[name] = counter.value;
            }
        }
        // The name as registered, without Google Benchmark's suffixes.
        const std::string& name = run.run_name.function_name;
        // The lookups in render use these bare names. A later run of the same name replaces the
        // earlier one, so with repetitions the median, reported after the single runs, is what
        // stays.
        figures_[name] = figure;
    }
    // The base class does the console printing; without this call the override would silence it.
    // It gets the whole list, failed runs included.
    ConsoleReporter::ReportRuns(runs);
}

std::string render(const std::map<std::string, Figure>& figures,
                   const std::vector<std::string>& failures, const RunFacts& facts) {
    std::ostringstream out;
    out << "## Micro measurements\n\n";
    out << "- " << facts.date << ", " << facts.machine << "\n";
    out << "- load average at the start " << facts.load_start << ", at the end " << facts.load_end
        << "\n";
    // The largest count among the figures decides the wording of the header; 1 leaves the remark
    // about medians out.
    std::int64_t repetitions = 1;
    for (const auto& [name, figure] : figures) {
        repetitions = std::max(repetitions, figure.repetitions);
    }
    out << "- `" << facts.command
        << "`; Google Benchmark, each figure the mean of as many "
           "iterations as fill its minimum time"
        << (repetitions > 1 ? ", the median of " + std::to_string(repetitions) + " repetitions"
                            : std::string())
        << "\n\n";

    if (measured(figures, "read/")) {
        out << "### Reading WebSocket messages from a loopback TCP connection\n\n";
        out << "A thread of this process writes Frame messages to 127.0.0.1 the way the hub "
               "simulator does (unmasked, one write per message), over and over; the other end "
               "reads them whole with the protocol's message reader, or reads the same bytes with "
               "plain "
               "read(2) calls of exactly each message's length. MB/s counts the bytes on the wire "
               "(10^6 bytes a second), over wall time, with the writing thread running beside the "
               "reading one. \"picture\" is a second of 1080p30 H.264 at 6 Mbit/s, "
            << facts.picture_bytes << " bytes a message on average.\n\n";
        out << "| payload | message reader, MB/s | raw read, MB/s | reader ÷ raw | µs a message, "
               "reader / raw | reading thread's CPU µs a message, reader / raw |\n"
               "|---|---|---|---|---|---|\n";
        for (const char* size : {"picture", "64KiB", "1MiB", "4MiB"}) {
            const Figure* reader = find(figures, std::string("read/reader/") + size);
            const Figure* raw = find(figures, std::string("read/raw/") + size);
            std::string ratio = "n/a";
            // The ratio needs both rates and a raw rate above zero to divide by. A reader at 900
            // MB/s against a raw read at 1200 MB/s gives 0.75.
            if (reader && raw && reader->bytes_per_second && raw->bytes_per_second &&
                *raw->bytes_per_second > 0) {
                ratio = number(*reader->bytes_per_second / *raw->bytes_per_second, 2);
            }
            out << "| " << size << " | " << rate(reader) << " | " << rate(raw) << " | " << ratio
                << " | " << time_of(reader, 1e3, 1) << " / " << time_of(raw, 1e3, 1) << " | "
                << time_of(reader, 1e3, 1, true) << " / " << time_of(raw, 1e3, 1, true) << " |\n";
        }
    }

    if (measured(figures, "frame decode/")) {
        out << "\n### Decoding a Frame message\n\n";
        out << "`CameraMessage::decode` of the encoded message; the Frame's data views the "
               "message, so the figure hardly depends on its size.\n\n";
        out << "| message | ns a message (CPU) |\n|---|---|\n";
        for (const char* size : {"picture", "4MiB"}) {
            out << "| " << size << " | "
                << time_of(find(figures, std::string("frame decode/") + size), 1, 0, true)
                << " |\n";
        }
    }

    if (measured(figures, "take/")) {
        out << "\n### The hand-off's take\n\n";
        out << "Decoded pictures of the stream wait in the hand-off; each iteration is one OBS "
               "frame. Where pictures are taken, the iteration includes offering new ones so that "
               "four wait again, and draining what was passed over.\n\n";
        out << "| case | ns an OBS frame (CPU) | pictures taken a frame |\n|---|---|---|\n";
        for (const char* what :
             {"nothing due", "60 Hz frames, 30 fps pictures", "late frame, 3 passed over"}) {
            const Figure* take = find(figures, std::string("take/") + what);
            // The late-frame case prints a fixed 1. The others print their `shown` counter when
            // they have one, else 0; a counter of 0.5 reads "0.50", one picture every second OBS
            // frame.
            std::string taken = "0";
            if (std::string(what) == "late frame, 3 passed over") {
                taken = "1";
            } else if (take && take->counters.count("shown")) {
                taken = number(take->counters.at("shown"), 2);
            }
            out << "| " << what << " | " << time_of(take, 1, 0, true) << " | " << taken << " |\n";
        }
    }

    if (measured(figures, "listing/")) {
        out << "\n### The hub listing parser\n\n";
        out << "`parse_listing_answer` of the hub simulator's listing answer (HTTP head and JSON "
               "body) with enough cameras and roles for "
            << facts.listing_bytes << " bytes.\n\n";
        out << "| answer | ms a parse (CPU) | MB/s |\n|---|---|---|\n";
        // The sizes of this group are not listed here but taken from the map, so the rows come in
        // the order of their names, not of their sizes.
        for (const auto& [name, figure] : figures) {
            if (name.rfind("listing/", 0) == 0) {
                // "listing/" is 8 characters long, so "listing/1MiB" leaves "1MiB" for the row.
                out << "| " << name.substr(8) << " | " << time_of(&figure, 1e6, 2, true) << " | "
                    << rate(&figure) << " |\n";
            }
        }
    }
    for (const std::string& failure : failures) {
        out << "\nNot measured: " << failure << "\n";
    }
    return out.str();
}

} // namespace micro_bench
