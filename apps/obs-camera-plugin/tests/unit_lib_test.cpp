#include "base/lib.hpp"
#include "base/log_budget.hpp"
#include "camera/view.hpp"
#include "recording_host.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace obs_camera_plugin {
namespace {

struct CableCase {
    const char* value; // null: unset
    bool follow;
    const char* line; // null: nothing logged
};

TEST(CableSwitch, ReadsOnlyASingleByte) {
    const CableCase cases[] = {
        {nullptr, true, nullptr},
        {"", true, nullptr},
        {"00", true, nullptr},
        {"true", true, nullptr},
        {"x", true, nullptr},
        {"\xff", true, nullptr},
        {"0", false, "BRANNOVALE_CAMERA_CABLE=0: Direct to OBS does not follow phones on a cable"},
        {"1", true, "BRANNOVALE_CAMERA_CABLE=1: Direct to OBS follows phones on a cable"},
    };
    for (const CableCase& c : cases) {
        SCOPED_TRACE(c.value == nullptr ? "(unset)" : c.value);
        CableSwitch choice = read_cable_switch(c.value);
        EXPECT_EQ(choice.follow, c.follow);
        if (c.line == nullptr) {
            EXPECT_FALSE(choice.line.has_value());
        } else {
            EXPECT_EQ(choice.line, std::string(c.line));
        }
    }
}

TEST(StatusMarkup, EscapesOnlyTextsThatHoldAnAngleBracket) {
    const std::pair<std::string, std::string> cases[] = {
        {"Live", "Live"},
        {"a<b", "<qt>a&lt;b</qt>"},
        {"Tom & Jerry", "Tom & Jerry"},
        {"a & <b> c", "<qt>a &amp; &lt;b&gt; c</qt>"},
        {std::string("x\0y", 3), "x y"},
        {std::string("<\0>", 3), "<qt>&lt; &gt;</qt>"},
        {"", ""},
    };
    for (const auto& [text, shown] : cases) {
        EXPECT_EQ(status_markup(text), shown) << text;
    }
    // A peer's text cannot break or restyle the line, nor make it long.
    EXPECT_EQ(status_markup("bad\nframe\r\x1b[31m\x7f"), "bad frame  [31m ");
    EXPECT_EQ(status_markup("a\xff"), "a\xEF\xBF\xBD");
    std::string brackets;
    for (int i = 0; i < 200'000; ++i) {
        brackets += "<&>";
    }
    const std::string markup = status_markup(brackets);
    // 299 characters of the text and an ellipsis: 99 whole "<&>", then "<&".
    EXPECT_EQ(
        markup, "<qt>" + [] {
            std::string escaped;
            for (int i = 0; i < 99; ++i) {
                escaped += "&lt;&amp;&gt;";
            }
            return escaped;
        }() + "&lt;&amp;\xE2\x80\xA6</qt>");
}

TEST(LogLine, IsOneLineOfBoundedLength) {
    EXPECT_EQ(log_line(std::string("camera: the hub said \"bye\nnow\"\0!", 32)),
              "camera: the hub said \"bye now\" !");
    EXPECT_EQ(log_line(std::string(5000, 'x')),
              std::string(log_line_max_characters - 1, 'x') + "\xE2\x80\xA6");
}

TEST(LogBudget, WritesABurstThenAFewLinesASecondAndCountsTheRest) {
    LogBudget budget;
    std::uint64_t now = 1'000'000;
    int written = 0;
    for (int i = 0; i < 1000; ++i) {
        written += budget.admit(now).write ? 1 : 0;
    }
    EXPECT_EQ(written, static_cast<int>(LogBudget::BURST));
    // A moment later one more line is written, and says how many were left out.
    now += LogBudget::LINE_EVERY_US;
    auto next = budget.admit(now);
    EXPECT_TRUE(next.write);
    EXPECT_EQ(next.left_out, 1000u - LogBudget::BURST);
    EXPECT_FALSE(budget.admit(now).write);
    EXPECT_EQ(budget.take_left_out(), 1u);
    EXPECT_EQ(budget.take_left_out(), 0u);
    // A flood over ten seconds writes the lines earned at the budget's rate.
    const int earned = static_cast<int>(10'000'000 / LogBudget::LINE_EVERY_US);
    written = 0;
    for (std::uint64_t t = 0; t < 10'000'000; t += 1'000) {
        written += budget.admit(now + t).write ? 1 : 0;
    }
    EXPECT_LE(written, earned);
    EXPECT_GE(written, earned - 1);
    // A quiet while refills the burst, not more.
    now += 3'600'000'000;
    written = 0;
    for (int i = 0; i < 100; ++i) {
        written += budget.admit(now).write ? 1 : 0;
    }
    EXPECT_EQ(written, static_cast<int>(LogBudget::BURST));
    EXPECT_EQ(left_out_line("Platform 1", 90), "Platform 1: 90 log lines were left out");
    EXPECT_EQ(left_out_line("", 1), "1 log line was left out");
}

// A source's log: a peer repeating a fault as fast as it can gets the burst
// and a few lines a second into OBS's log, and the rest counted.
TEST(HostLog, AFloodIsCutToTheBudgetAndCountedAtTheEndOfTheAttempt) {
    testing::RecordingHost host;
    const auto start = std::chrono::steady_clock::now();
    int sent = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1200)) {
        host.log(log_error, "Platform 1: a bad message " + std::to_string(sent++));
    }
    // A preempted loop may end on a line the budget let through; one more
    // line left out makes sure the attempt's end has a count to report.
    for (std::size_t written = host.lines().size(), tries = 0; tries < 1'000; ++tries) {
        host.log(log_error, "Platform 1: a bad message " + std::to_string(sent++));
        if (host.lines().size() == written) {
            break;
        }
        written = host.lines().size();
    }
    host.report_left_out("Platform 1");
    // The loop may be preempted past its 1.2 s, so the bound is what the
    // time actually taken earns.
    const auto took_us = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
    const auto lines = host.lines();
    ASSERT_GE(lines.size(), LogBudget::BURST + 1);
    // The burst, what the flood's time earns, and the count.
    EXPECT_LE(lines.size(), LogBudget::BURST +
                                static_cast<std::uint64_t>(took_us) / LogBudget::LINE_EVERY_US + 1);
    EXPECT_EQ(lines.front().second, "Platform 1: a bad message 0");
    std::uint64_t counted = 0;
    for (const auto& [level, line] : lines) {
        auto at = line.find(" (");
        if (at != std::string::npos) {
            counted += std::stoull(line.substr(at + 2));
        }
    }
    const std::string& last = lines.back().second;
    ASSERT_TRUE(last.starts_with("Platform 1: ")) << last;
    counted += std::stoull(last.substr(12));
    EXPECT_TRUE(last.ends_with(" left out")) << last;
    // Every line is either written or counted.
    EXPECT_EQ(counted + (lines.size() - 1), static_cast<std::uint64_t>(sent));
    // Nothing left out since: nothing more to say.
    host.report_left_out("Platform 1");
    EXPECT_EQ(host.lines().size(), lines.size());
}

// A host whose clock the test sets, recording the lines written.
class ClockedHost final : public Host {
  public:
    std::uint64_t now = 1'000'000;
    std::vector<std::string> written;

    std::uint64_t now_us() const override { return now; }
    bool show(const decode::Image&, std::uint64_t) override { return true; }
    void blank() override {}
    void play(const SoundBlock&) override {}
    void refresh_view() override {}

  protected:
    void write_log(int, std::string_view text) const override {
        const_cast<ClockedHost*>(this)->written.emplace_back(text);
    }
};

// A peer that sends the same malformed message a thousand times a second:
// the error is written once per attempt, then at most once a minute with the
// count, and the rest is counted at the attempt's end.
TEST(HostLog, ARepeatedErrorIsWrittenOncePerAttempt) {
    const std::string error = "Platform 1: the message is malformed";
    const struct {
        const char* name;
        std::uint64_t flood_us;
        std::vector<std::string> lines;
    } cases[] = {
        {"eight seconds", 8'000'000, {error, "Platform 1: 7999 log lines were left out"}},
        {"three minutes",
         180'000'000,
         {error, error + " (59999 log lines were left out before it)",
          error + " (59999 log lines were left out before it)",
          "Platform 1: 59999 log lines were left out"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClockedHost host;
        for (int attempt = 0; attempt < 2; ++attempt) {
            host.written.clear();
            for (std::uint64_t t = 0; t < c.flood_us; t += 1'000) {
                host.now += 1'000;
                host.log(log_error, error);
            }
            host.report_left_out("Platform 1");
            // The next attempt writes it afresh.
            EXPECT_EQ(host.written, c.lines) << "attempt " << attempt;
        }
    }
}

TEST(HostLog, ADifferentErrorIsWrittenAndInfoLinesAreNotFolded) {
    ClockedHost host;
    for (int i = 0; i < 3; ++i) {
        host.log(log_error, "Platform 1: a");
        host.log(log_error, "Platform 1: b");
        host.log(log_info, "Platform 1: on air");
        host.log(log_info, "Platform 1: off air");
        host.now += 1'000'000;
    }
    EXPECT_EQ(
        host.written,
        (std::vector<std::string>{
            "Platform 1: a", "Platform 1: b", "Platform 1: on air", "Platform 1: off air",
            "Platform 1: on air (2 log lines were left out before it)", "Platform 1: off air",
            "Platform 1: on air (2 log lines were left out before it)", "Platform 1: off air"}));
}

} // namespace
} // namespace obs_camera_plugin
