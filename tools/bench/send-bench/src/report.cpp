/*
 * Turns the measurements of two mode runs into one markdown text. The arrivals become latencies in
 * microseconds, the CPU totals become a cost per picture sent, and render puts a table for each
 * mode before the table that compares them. A figure that cannot be computed travels as an empty
 * optional and is printed as n/a, so a run without arrivals still gives a complete report.
 */
#include "report.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace send_bench {
namespace {

std::string number(double value, int decimals = 0) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Lets an absent figure go straight into a table cell, so callers need no test of their own.
std::string number(const std::optional<double>& value, int decimals = 0) {
    return value ? number(*value, decimals) : "n/a";
}

// A zero or negative divisor gives n/a, which keeps inf and nan out of the table. For 150 over 100
// the text is 1.50.
std::string ratio(const std::optional<double>& over, const std::optional<double>& under) {
    if (!over || !under || *under <= 0) {
        return "n/a";
    }
    return number(*over / *under, 2);
}

std::optional<double> median_latency(const ModeRun& run) {
    auto summary = summarize(latencies_us(run.received));
    return summary ? std::optional<double>(summary->median) : std::nullopt;
}

// The difference is unsigned, so more arrivals than submissions has to give 0 here or it would
// wrap to a huge count.
std::size_t dropped(const ModeRun& run) {
    const std::size_t received = run.received.arrivals.size();
    return run.submitted > received ? run.submitted - received : 0;
}

void mode_table(std::ostringstream& out, const ModeRun& run, std::size_t key_bytes) {
    const auto latency = summarize(latencies_us(run.received));
    out << "| " << run.label << " | |\n|---|---|\n";
    out << "| pictures sent / received / dropped | " << run.submitted << " / "
        << run.received.arrivals.size() << " / " << dropped(run) << " |\n";
    out << "| latency, submit → last byte received, median / p95 / max µs | "
        << (latency ? number(latency->median) + " / " + number(latency->p95) + " / " +
                          number(latency->max)
                    : "n/a")
        << " |\n";
    // key_bytes must come from the same shape that made the pictures, since the key frames are
    // found by this size alone.
    const auto keys = summarize(key_latencies_us(run.received, key_bytes));
    out << "| latency of the key frames (" << key_bytes << " bytes), median / max µs | "
        << (keys ? number(keys->median) + " / " + number(keys->max) : "n/a") << " |\n";
    out << "| CPU µs per picture (whole process) | " << number(cpu_us_per_picture(run), 1)
        << " |\n";
    // The rest is what neither of the two threads accounts for. If their sum exceeds the process's
    // figure, the rest is shown as 0 because the unsigned subtraction would wrap.
    const std::uint64_t parts = run.submitting_cpu_ns + run.receiving_cpu_ns;
    out << "| of which the submitting thread / the receiving thread / the rest, µs | "
        << number(cpu_us_per_picture(run, run.submitting_cpu_ns), 1) << " / "
        << number(cpu_us_per_picture(run, run.receiving_cpu_ns), 1) << " / "
        << number(cpu_us_per_picture(run, run.cpu_ns > parts ? run.cpu_ns - parts : 0), 1)
        << " |\n";
    out << "| measured span, s | " << number(run.wall_s, 2) << " |\n";
    // A prefix test on the label: a run whose label does not begin with "sender" gets neither of
    // these two rows, so renaming the label changes the table.
    if (run.label.rfind("sender", 0) == 0) {
        out << "| pictures made key frames because the sender asked | " << run.forced_keys
            << " |\n";
        out << "| other messages received (stream setup, pings, statistics) | "
            << run.received.other_messages << " |\n";
    }
    out << "| the receiver stopped on | " << run.received.ended << " |\n";
    for (const std::string& note : run.notes) {
        out << "\nNote: " << note << "\n";
    }
    out << '\n';
}

} // namespace

// Keeps the order of the arrivals. An arrival stamped no later than its submission counts as 0,
// since the unsigned subtraction would otherwise wrap.
std::vector<double> latencies_us(const Received& received) {
    std::vector<double> out;
    out.reserve(received.arrivals.size());
    for (const Arrival& a : received.arrivals) {
        out.push_back(a.arrived_us > a.submitted_us
                          ? static_cast<double>(a.arrived_us - a.submitted_us)
                          : 0.0);
    }
    return out;
}

// Copies the matching arrivals into a temporary Received so that latencies_us applies the same
// subtraction and floor. A picture of any other size is left out, whatever its kind.
std::vector<double> key_latencies_us(const Received& received, std::size_t key_bytes) {
    Received keys;
    for (const Arrival& a : received.arrivals) {
        if (a.bytes == key_bytes) {
            keys.arrivals.push_back(a);
        }
    }
    return latencies_us(keys);
}

std::optional<double> cpu_us_per_picture(const ModeRun& run) {
    return cpu_us_per_picture(run, run.cpu_ns);
}

// Divides by the pictures submitted, not those received, so dropped pictures still share the cost.
// For example, 9,000,000 ns over 300 pictures is 30 µs each.
std::optional<double> cpu_us_per_picture(const ModeRun& run, std::uint64_t cpu_ns) {
    if (run.submitted == 0) {
        return std::nullopt;
    }
    return static_cast<double>(cpu_ns) / 1e3 / static_cast<double>(run.submitted);
}

std::string render(const Report& report) {
    std::ostringstream out;
    const StreamShape& s = report.shape;
    out << "## Send path: the camera sender against a raw loopback write\n\n";
    out << "- " << report.date << ", " << report.machine << "\n";
    out << "- load average at the start " << report.load_start << ", at the end " << report.load_end
        << "\n";
    out << "- stream: 1920x1080 at " << s.fps << " fps, " << number(s.bit_rate / 1e6, 1)
        << " Mbit/s: " << average_picture_bytes(s) << " bytes a picture on average, a key frame of "
        << key_picture_bytes(s) << " bytes every " << s.keyint
        << " pictures, the others smaller so that the average holds\n";
    // These lines are fixed text, not derived from the run; a change in how the modes run has to
    // be repeated here.
    out << "- the picture bytes are random: the send path never looks at them\n";
    out << "- each mode sends the same pictures for " << number(report.seconds, 1)
        << " s, paced in real time from one thread; the sender first, then the raw write\n";
    out << "- latency: from the submit call (the sender's `submit`, or the raw prefix "
           "write) to the receiving thread's having the picture's last byte; one clock, one "
           "process, 127.0.0.1\n";
    out << "- CPU: the process's CPU clock (CLOCK_PROCESS_CPUTIME_ID, every thread, nanoseconds) "
           "over each mode's span (first "
           "submit to the last arrival), divided by the pictures sent. It includes the "
           "receiving thread, which does the same work in both modes apart from the "
           "WebSocket unframing (unmasking) of the sender's messages, and the sender's own "
           "pings and statistics\n\n";
    mode_table(out, report.sender, key_picture_bytes(s));
    mode_table(out, report.raw, key_picture_bytes(s));
    const auto sender_cpu = cpu_us_per_picture(report.sender);
    const auto raw_cpu = cpu_us_per_picture(report.raw);
    out << "| sender / raw | |\n|---|---|\n";
    out << "| latency median | " << ratio(median_latency(report.sender), median_latency(report.raw))
        << " |\n";
    out << "| CPU per picture | " << ratio(sender_cpu, raw_cpu) << " |\n";
    // Unlike the ratio, the difference needs no positive divisor, only both figures; it is
    // negative when the raw write costs more.
    out << "| CPU per picture, sender − raw, µs | "
        << (sender_cpu && raw_cpu ? number(*sender_cpu - *raw_cpu, 1) : "n/a") << " |\n";
    return out.str();
}

} // namespace send_bench
