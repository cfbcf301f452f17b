// The send filter's rules that need no OBS: its status line, which filter of a
// source sends, the capture arithmetic, and the hand-over structures between
// its threads.
#include "camera_protocol/peer_text.hpp"
#include "send/capture_math.hpp"
#include "send/link.hpp"
#include "send/mailbox.hpp"
#include "send/picture_ring.hpp"
#include "send/senders.hpp"
#include "send/status.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace obs_camera_plugin::send {
namespace {

using camera_protocol::one_line_peer_text;
using camera_protocol::peer_text_max_characters;

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a character counts once
// however many bytes it takes: "é" is two bytes and counts as 1. This holds for well-formed UTF-8
// only.
std::size_t count_characters(std::string_view text) {
    std::size_t count = 0;
    for (char c : text) {
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return count;
}

// Appends the piece as a whole, so a character of several bytes is never split; zero times gives
// an empty string.
std::string repeated(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

// ---- Status ---------------------------------------------------------------

// A filter that is sending to a named hub; each row spoils it its own way.
StatusFacts sending() {
    // Sets only what a healthy session needs and leaves the other facts at their defaults. The
    // tests below rely on those defaults meaning that nothing is wrong.
    StatusFacts facts;
    facts.active = true;
    facts.progress.running = true;
    facts.progress.hub = HubConnected{"Studio hub"};
    return facts;
}

// The change is a plain function pointer, so a row's lambda cannot capture anything; it works on
// the facts passed to it.
struct StatusRow {
    const char* name;
    void (*change)(StatusFacts&);
    std::string expected;
};

// Rows often set several faults at once, and the expected line shows which of them wins. A change
// in the order of the checks inside status() therefore fails a row here, even when each line on
// its own is still right.
TEST(SendStatus, FirstLineThatApplies) {
    const StatusRow rows[] = {
        {"switched off wins over everything",
         [](StatusFacts& f) {
             // Four later conditions hold here as well, so "Off" can only come from the disabled
             // flag being looked at first.
             f.disabled = true;
             f.active = false;
             f.no_gl = true;
             f.progress.failed = true;
             f.progress.error = "refused";
         },
         "Off"},
        {"another filter of the source sends",
         [](StatusFacts& f) {
             f.active = false;
             f.no_gl = true;
             f.progress.failed = true;
         },
         "Already sending from this source"},
        {"no OpenGL wins over failures",
         [](StatusFacts& f) {
             f.no_gl = true;
             f.progress.failed = true;
             f.picture_failed = true;
         },
         "Sending needs OBS's OpenGL renderer"},
        {"the session failed",
         [](StatusFacts& f) {
             // The error text is set too, but a failed session gives the fixed line and "refused"
             // is not shown.
             f.progress.failed = true;
             f.progress.error = "refused";
         },
         "This computer can't send video to Brannovale"},
        {"the picture cannot be captured",
         [](StatusFacts& f) {
             // A failed picture gives the same line as a failed session, and it also comes before
             // the hub's error text.
             f.picture_failed = true;
             f.progress.error = "refused";
         },
         "This computer can't send video to Brannovale"},
        {"the hub's error wins over being connected",
         [](StatusFacts& f) { f.progress.error = "This meet has no room for another camera"; },
         "This meet has no room for another camera"},
        {"connected to a named hub", [](StatusFacts&) {}, "Sending to Studio hub"},
        {"connected to a hub without a name",
         [](StatusFacts& f) { f.progress.hub = HubConnected{}; }, "Sending to Brannovale"},
        {"connected to a hub with an empty name",
         [](StatusFacts& f) { f.progress.hub = HubConnected{""}; }, "Sending to Brannovale"},
        {"not connected, no hub set",
         [](StatusFacts& f) {
             // With no hub connected, this flag picks between two lines: set, Brannovale isn't
             // open here; left at its default, as in the next row, the hub that was set isn't
             // answering.
             f.progress.hub = HubNotConnected{};
             f.hub_text_empty = true;
         },
         "Brannovale isn't open on this computer"},
        {"not connected to the hub that is set",
         [](StatusFacts& f) { f.progress.hub = HubNotConnected{}; }, "Orvanta isn't answering"},
        {"not running, whatever the hub said",
         [](StatusFacts& f) {
             // The facts still hold the connected hub from sending(), so this row shows that a
             // stopped session hides both the hub's name and its error.
             f.progress.running = false;
             f.progress.error = "refused";
         },
         "No picture from this source"},
    };
    for (const StatusRow& row : rows) {
        // Each row starts from fresh facts, so no row sees the changes of the one before.
        StatusFacts facts = sending();
        row.change(facts);
        EXPECT_EQ(status(facts), row.expected) << row.name;
    }
}

TEST(SendStatus, PeerTextIsKeptToOneShortLine) {
    StatusFacts facts = sending();
    // The text is 322 characters long: 22 up to "tab", then 300 times "x". The cap must stay below
    // that, or nothing is cut and the checks on the length and the ellipsis fail.
    facts.progress.error = "Line one\nline two\r\ttab" + repeated("x", 300);
    const std::string line = status(facts);
    EXPECT_EQ(line.find_first_of("\n\r\t"), std::string::npos);
    // Searching backwards from position 0 can match only at the start, so this checks a prefix.
    // The two spaces before "tab" are the \r and the \t, each replaced by one space.
    EXPECT_EQ(line.rfind("Line one line two  tab", 0), 0u) << line;
    EXPECT_EQ(count_characters(line), peer_text_max_characters);
    // The ellipsis is one character but three bytes in UTF-8, hence the last three bytes.
    EXPECT_EQ(line.substr(line.size() - 3), "…");

    // The error has to go first, because it would win over the hub's name.
    facts.progress.error.reset();
    facts.progress.hub = HubConnected{"Evil\nhub"};
    EXPECT_EQ(status(facts), "Sending to Evil hub");
}

// The input and output are raw UTF-8 bytes, and the input may be malformed.
struct PeerTextRow {
    const char* name;
    std::string in;
    std::string out;
};

// A control character becomes one space, even U+0085, which takes two bytes. Bytes that form no
// valid character become one U+FFFD each, not one for the whole sequence: the three bytes of the
// surrogate give three, and the two left of a character cut short give two.
TEST(SendPeerText, ControlCharactersAndBrokenBytesAreReplaced) {
    // Some literals are split before "b" because a hex escape takes in every hex digit that
    // follows, and "b" is one. The row with the NUL is built from a list of characters, since a
    // string made from a literal would end at the NUL.
    const PeerTextRow rows[] = {
        {"plain", "Camera limit reached", "Camera limit reached"},
        {"C0 and DEL", std::string{'a', '\n', 'b', '\x01', 'c', '\x7F', 'd', '\0', 'e'},
         "a b c d e"},
        {"C1 (U+0085)",
         "a\xC2\x85"
         "b",
         "a b"},
        {"not C1 (U+00A0 stays)",
         "a\xC2\xA0"
         "b",
         "a\xC2\xA0"
         "b"},
        {"other scripts stay", "Caméra 東京 🎥", "Caméra 東京 🎥"},
        {"stray byte",
         "a\xFF"
         "b",
         "a\uFFFD"
         "b"},
        {"overlong slash", "\xC0\xAF", "\uFFFD\uFFFD"},
        {"surrogate", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
        {"cut short at the end", "ok\xE2\x82", "ok\uFFFD\uFFFD"},
    };
    for (const PeerTextRow& row : rows) {
        EXPECT_EQ(one_line_peer_text(row.in), row.out) << row.name;
    }
}

TEST(SendPeerText, CappedInCharactersWithAnEllipsis) {
    // Each "é" takes two bytes, so a cap counted in bytes would already cut this text, which is
    // exactly at the limit in characters.
    const std::string exactly = repeated("é", peer_text_max_characters);
    EXPECT_EQ(one_line_peer_text(exactly), exactly);

    // One character over the cap loses two: the ellipsis counts towards the cap, so one character
    // fewer than the cap is kept in front of it.
    const std::string longer = repeated("é", peer_text_max_characters + 1);
    EXPECT_EQ(one_line_peer_text(longer), repeated("é", peer_text_max_characters - 1) + "…");

    // With a cap of 4, six characters become three and the ellipsis, while exactly four are left
    // as they are.
    EXPECT_EQ(one_line_peer_text("abcdef", 4), "abc…");
    EXPECT_EQ(one_line_peer_text("abcd", 4), "abcd");
}

// ---- Which filter sends ---------------------------------------------------

// A filter as the glue holds it: an address for its id and its shared flags.
struct FakeFilter {
    // The registry gets this same pointer in Glue::attach and writes the flags through it, so a
    // test sees a decision here without asking the registry.
    std::shared_ptr<SendFlags> flags = std::make_shared<SendFlags>();
    // The id is the object's address, so a filter must stay where it is for as long as the
    // registry knows it.
    FilterId id() const { return this; }
};

// Applies the registry's actions the way the glue does, and checks that no
// filter takes or lets go of showing twice in a row.
struct Glue {
    Senders registry;
    std::map<ParentId, int> showing;  // each source's showing count
    std::map<FilterId, bool> holding; // which filters hold their source showing
    std::map<FilterId, int> wakes;

    // Takes the actions in the order the registry returned them and hands them back unchanged, so
    // that a test can compare the list and the resulting counts from one call.
    std::vector<SendAction> apply(std::vector<SendAction> actions) {
        for (const SendAction& action : actions) {
            showing[action.parent] += action.showing_change;
            if (action.showing_change != 0) {
                // A filter not seen before reads as false, so its first change has to be +1. A
                // second +1 or a second -1 in a row for the same filter fails here.
                EXPECT_NE(holding[action.filter], action.showing_change > 0);
                holding[action.filter] = action.showing_change > 0;
            }
            ++wakes[action.filter];
        }
        return actions;
    }
    std::vector<SendAction> attach(const FakeFilter& f, ParentId parent, bool enabled) {
        return apply(registry.attach(f.id(), parent, f.flags, enabled));
    }
    std::vector<SendAction> set_enabled(const FakeFilter& f, bool on) {
        return apply(registry.set_enabled(f.id(), on));
    }
    std::vector<SendAction> detach(const FakeFilter& f) { return apply(registry.detach(f.id())); }
};

// What the filter's status says from its flags alone, in a healthy session.
std::string status_of(const FakeFilter& f) {
    // Only the two flags vary, so the line can only be "Off", "Already sending from this source"
    // or the one for a connected hub.
    StatusFacts facts = sending();
    facts.disabled = f.flags->disabled;
    facts.active = f.flags->active;
    return status(facts);
}

// Two objects, for their two distinct addresses.
int source_a = 0;
int source_b = 0;
// The registry and the maps use these pointers as keys; the integers behind them are not read
// here.
const ParentId parent_a = &source_a;
const ParentId parent_b = &source_b;

// Order of attachment decides who sends. An action with a change of 0 leaves the source's showing
// count alone and only tells the filter that its flags have changed.
TEST(SendSenders, OnlyTheFirstEnabledFilterOfASourceSends) {
    Glue glue;
    FakeFilter first;
    FakeFilter second;
    EXPECT_EQ(glue.attach(first, parent_a, true),
              (std::vector<SendAction>{{parent_a, first.id(), +1}}));
    // The second is no longer disabled, so it is woken, but it is not active.
    EXPECT_EQ(glue.attach(second, parent_a, true),
              (std::vector<SendAction>{{parent_a, second.id(), 0}}));

    EXPECT_FALSE(first.flags->disabled);
    EXPECT_TRUE(first.flags->active);
    EXPECT_FALSE(second.flags->disabled);
    EXPECT_FALSE(second.flags->active);
    EXPECT_EQ(glue.showing[parent_a], 1);
    EXPECT_EQ(status_of(first), "Sending to Studio hub");
    EXPECT_EQ(status_of(second), "Already sending from this source");
}

TEST(SendSenders, DisablingTheSenderHandsOverAndEnablingTakesBack) {
    Glue glue;
    FakeFilter first;
    FakeFilter second;
    glue.attach(first, parent_a, true);
    glue.attach(second, parent_a, true);

    // The one taking showing comes first, so the source's count never drops
    // to 0 in between.
    EXPECT_EQ(glue.set_enabled(first, false),
              (std::vector<SendAction>{{parent_a, second.id(), +1}, {parent_a, first.id(), -1}}));
    EXPECT_TRUE(first.flags->disabled);
    EXPECT_FALSE(first.flags->active);
    EXPECT_TRUE(second.flags->active);
    EXPECT_EQ(glue.showing[parent_a], 1);
    EXPECT_EQ(status_of(first), "Off");

    // The first filter takes sending back although the second is working, because the earlier
    // enabled filter wins over the one sending now. Again +1 comes before -1, so the count goes 1,
    // 2, 1.
    EXPECT_EQ(glue.set_enabled(first, true),
              (std::vector<SendAction>{{parent_a, first.id(), +1}, {parent_a, second.id(), -1}}));
    EXPECT_TRUE(first.flags->active);
    EXPECT_FALSE(second.flags->active);
    EXPECT_FALSE(second.flags->disabled);
    EXPECT_EQ(glue.showing[parent_a], 1);

    // Setting what already holds changes nothing.
    EXPECT_TRUE(glue.set_enabled(first, true).empty());
}

TEST(SendSenders, ADisabledFilterHoldsNoShowing) {
    Glue glue;
    FakeFilter only;
    // Attaching a disabled filter gives no action at all, unlike attaching an enabled one that has
    // to wait, which gets an action with a change of 0.
    EXPECT_TRUE(glue.attach(only, parent_a, false).empty());
    EXPECT_TRUE(only.flags->disabled);
    EXPECT_FALSE(only.flags->active);
    EXPECT_EQ(glue.showing[parent_a], 0);

    EXPECT_EQ(glue.set_enabled(only, true), (std::vector<SendAction>{{parent_a, only.id(), +1}}));
    // With no other enabled filter to take over, the list holds the release alone and the count
    // returns to 0.
    EXPECT_EQ(glue.set_enabled(only, false), (std::vector<SendAction>{{parent_a, only.id(), -1}}));
    EXPECT_TRUE(only.flags->disabled);
    EXPECT_EQ(glue.showing[parent_a], 0);

    // A disabled filter before an enabled one does not hold it back.
    FakeFilter later;
    EXPECT_EQ(glue.attach(later, parent_a, true),
              (std::vector<SendAction>{{parent_a, later.id(), +1}}));
}

TEST(SendSenders, DetachingTheSenderHandsOverAndForgetsIt) {
    Glue glue;
    FakeFilter first;
    FakeFilter second;
    glue.attach(first, parent_a, true);
    glue.attach(second, parent_a, true);

    // Detaching hands over just as disabling does, and leaves the detached filter's flags disabled
    // and inactive, so whoever still holds them sees that it must not send.
    EXPECT_EQ(glue.detach(first),
              (std::vector<SendAction>{{parent_a, second.id(), +1}, {parent_a, first.id(), -1}}));
    EXPECT_TRUE(first.flags->disabled);
    EXPECT_FALSE(first.flags->active);
    EXPECT_TRUE(second.flags->active);
    EXPECT_EQ(glue.showing[parent_a], 1);

    // The registry no longer knows this id, so enabling it or detaching it again does nothing and
    // returns an empty list.
    EXPECT_TRUE(glue.set_enabled(first, true).empty());
    EXPECT_TRUE(glue.detach(first).empty());
    // Detaching one that does not send changes nobody's showing.
    FakeFilter third;
    glue.attach(third, parent_a, true);
    // The third filter was enabled but waiting, so it gets an action for its changed flags without
    // a change in showing. When the second then goes, nobody is left to take over and the count
    // drops to 0.
    EXPECT_EQ(glue.detach(third), (std::vector<SendAction>{{parent_a, third.id(), 0}}));
    EXPECT_EQ(glue.detach(second), (std::vector<SendAction>{{parent_a, second.id(), -1}}));
    EXPECT_EQ(glue.showing[parent_a], 0);
}

TEST(SendSenders, FiltersOfDifferentSourcesAreIndependent) {
    Glue glue;
    FakeFilter on_a;
    FakeFilter on_b;
    glue.attach(on_a, parent_a, true);
    EXPECT_EQ(glue.attach(on_b, parent_b, true),
              (std::vector<SendAction>{{parent_b, on_b.id(), +1}}));
    EXPECT_TRUE(on_a.flags->active);
    EXPECT_TRUE(on_b.flags->active);

    // Disabling the sender of one source gives no +1 to the filter of the other: a hand-over stays
    // within one source.
    EXPECT_EQ(glue.set_enabled(on_a, false), (std::vector<SendAction>{{parent_a, on_a.id(), -1}}));
    EXPECT_TRUE(on_b.flags->active);
    EXPECT_EQ(glue.showing[parent_a], 0);
    EXPECT_EQ(glue.showing[parent_b], 1);
}

// ---- Capture arithmetic ---------------------------------------------------

struct FitRow {
    std::uint32_t width;
    std::uint32_t height;
    Viewport expected;
};

// The picture is scaled to touch two opposite edges and centred, with sizes rounded to nearest and
// offsets rounded down. For 1080x1920 the width is 1080 * 1080 / 1920 = 607.5, so 608, and x is
// (1920 - 608) / 2 = 656. For 1921x1080 the height is 1079, and the odd row left over gives y = 0.
TEST(SendCaptureMath, FitLetterboxesInto1920x1080) {
    // The last rows hold the limits: a size of 0 counts as 1, a side never shrinks below one
    // pixel, and 4,000,000,000 * 1080 needs more than 32 bits on the way.
    const FitRow rows[] = {
        {1920, 1080, {0, 0, 1920, 1080}},      {1280, 720, {0, 0, 1920, 1080}},
        {1440, 1080, {240, 0, 1440, 1080}},    {640, 480, {240, 0, 1440, 1080}},
        {1080, 1920, {656, 0, 608, 1080}},     {3840, 1080, {0, 270, 1920, 540}},
        {1920, 1081, {1, 0, 1918, 1080}},      {1921, 1080, {0, 0, 1920, 1079}},
        {1, 1, {420, 0, 1080, 1080}},          {0, 0, {420, 0, 1080, 1080}},
        {4'000'000'000, 1, {0, 539, 1920, 1}}, {1, 4'000'000'000, {959, 0, 1, 1080}},
    };
    for (const FitRow& row : rows) {
        EXPECT_EQ(fit(row.width, row.height), row.expected) << row.width << "x" << row.height;
    }
}

// The expected pair is the divisor, meaning every how many OBS frames one is sent, and the frame
// rate that results.
struct FrameStepRow {
    const char* name;
    std::uint64_t interval_ns;
    FrameStep expected;
};

// At 144 frames a second a divisor of 2 would still give 72, so it takes 3 and gives 48. An
// interval of 16,666,666 ns is a hair faster than 60 but must keep divisor 1, or a 60 fps setup
// would drop to 30. Rates below one a second are reported as 1.
TEST(SendCaptureMath, FrameStepKeepsTheRateAt60OrLess) {
    const FrameStepRow rows[] = {
        {"25", 40'000'000, {1, 25}},
        {"30", 33'333'333, {1, 30}},
        {"59.94", 16'683'350, {1, 60}},
        {"60", 16'666'667, {1, 60}},
        {"60, cut short", 16'666'666, {1, 60}},
        {"120", 8'333'333, {2, 60}},
        {"144", 6'944'444, {3, 48}},
        {"240", 4'166'667, {4, 60}},
        {"one a second", 1'000'000'000, {1, 1}},
        {"slower than one a second", 5'000'000'000, {1, 1}},
    };
    for (const FrameStepRow& row : rows) {
        EXPECT_EQ(frame_step(row.interval_ns), row.expected) << row.name;
    }
    // An interval of 0 counts as 1 ns, which avoids a division by zero.
    EXPECT_EQ(frame_step(0), frame_step(1));
}

TEST(SendCaptureMath, FrameStepDivisorIsTheSmallestThatWorks) {
    for (std::uint64_t rate = 1; rate <= 1000; ++rate) {
        // Adding half the rate rounds the interval to the nearest nanosecond: a rate of 144 gives
        // 6,944,444, the same value as in the table above.
        const std::uint64_t interval = (1'000'000'000 + rate / 2) / rate;
        const FrameStep step = frame_step(interval);
        EXPECT_LE(step.fps, 60u) << rate;
        if (step.divisor > 1) {
            // One fewer would send faster than 60 a second.
            EXPECT_GT(1'000'000'000u, 60 * interval * (step.divisor - 1)) << rate;
        }
    }
}

// A rate of 0 counts as 1. Otherwise it is a million divided by the rate, rounded to nearest: 60
// gives 16,666.67, so 16,667.
TEST(SendCaptureMath, DurationIsRoundedMicroseconds) {
    const std::pair<std::uint32_t, std::uint64_t> rows[] = {
        {0, 1'000'000}, {1, 1'000'000}, {2, 500'000}, {3, 333'333},
        {7, 142'857},   {30, 33'333},   {60, 16'667},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(duration_us(row.first), row.second) << row.first;
    }
}

// The smaller size is clamped, not cut, to 16 bits: 70,000 becomes 65,535, where a bare cast would
// give 4,464. If either size is 0 the result is 0.
TEST(SendCaptureMath, TheHubIsToldTheSmallerOfBaseAndCurrentSize) {
    struct Row {
        std::uint32_t base;
        std::uint32_t current;
        std::uint16_t expected;
    };
    const Row rows[] = {
        {640, 640, 640},
        {1920, 1280, 1280},
        {1280, 1920, 1280},
        {0, 720, 0},
        {720, 0, 0},
        {65'535, 70'000, 65'535},
        {70'000, 80'000, 65'535},
        {4'000'000'000, 1'080, 1'080},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(source_extent(row.base, row.current), row.expected)
            << row.base << " and " << row.current;
    }
}

TEST(SendCaptureMath, CaptureTimeIsTheProtocolReadingLessTheFramesAge) {
    // A reading is the OBS clock, the protocol clock, then the OBS clock again. The frame's age is
    // taken from the first OBS value: 1,500 - 1,000 = 500, and 90,000 - 500 = 89,500. The third
    // value plays no part in the sum.
    const ClockReading reading{1'500, 90'000, 1'510};
    EXPECT_EQ(capture_time(1'000, reading), 89'500u);
    // A frame time after the first OBS reading has no age.
    EXPECT_EQ(capture_time(2'000, reading), 90'000u);
    // Older than the protocol clock: 0, not a wrap.
    EXPECT_EQ(capture_time(0, ClockReading{5'000, 3'000, 5'001}), 0u);
}

struct BetterRow {
    const char* name;
    ClockReading first;
    ClockReading second;
    bool second_wins;
};

// The spread between the two OBS values decides first: 300 against 10 in the first row. On equal
// spreads the earlier capture time wins: for a frame at 900 the first reading gives 49,900, and a
// second one of 50,900 less an age of 1,100 gives 49,800. If those are equal too, the first
// reading stays. A clock that went back counts as the tighter reading.
TEST(SendCaptureMath, TheTighterReadingWins) {
    const BetterRow rows[] = {
        {"second tighter", {1'000, 50'000, 1'300}, {2'000, 51'000, 2'010}, true},
        {"second looser", {1'000, 50'000, 1'300}, {2'000, 51'000, 2'400}, false},
        {"same spread, second earlier", {1'000, 50'000, 1'300}, {2'000, 50'900, 2'300}, true},
        {"same spread, second later", {1'000, 50'000, 1'300}, {2'000, 51'100, 2'300}, false},
        {"same in all", {1'000, 50'000, 1'300}, {2'000, 51'000, 2'300}, false},
        {"OBS clock went back in the second", {1'000, 50'000, 1'300}, {2'000, 51'500, 1'900}, true},
    };
    const std::uint64_t frame = 900;
    for (const BetterRow& row : rows) {
        const ClockReading& better = better_reading(frame, row.first, row.second);
        // Addresses are compared because the function returns a reference to one of its arguments.
        // Comparing values could not tell which one was picked if both were alike.
        EXPECT_EQ(&better, row.second_wins ? &row.second : &row.first) << row.name;
    }
}

// Clocks that give the times listed, in order, and count their readings.
struct ScriptedClock {
    // Reading past the end of the list throws, so code that asks for more readings than a row
    // allows for fails the test.
    std::vector<std::uint64_t> times;
    std::size_t reads = 0;
    std::uint64_t operator()() { return times.at(reads++); }
};

TEST(SendCaptureMath, ASecondReadingOnlyWhenTheFirstIsLoose) {
    struct Row {
        const char* name;
        std::vector<std::uint64_t> obs;
        std::vector<std::uint64_t> protocol;
        std::size_t readings;
        std::uint64_t expected;
    };
    // A spread of 100 is still accepted and 101 asks for a second reading. With the frame at 100,
    // the second row gives 71,200 - 1,900 = 69,300. In the third the second spread is 500, so the
    // first reading is kept: 70,000 - 900 = 69,100.
    const Row rows[] = {
        // The frame is 900 µs older than the first OBS reading, 1,900 µs
        // older than the second.
        {"first within the limit", {1'000, 1'100}, {70'000}, 1, 69'100},
        {"first loose, second tighter", {1'000, 1'101, 2'000, 2'020}, {70'000, 71'200}, 2, 69'300},
        {"first loose, second looser", {1'000, 1'101, 2'000, 2'500}, {70'000, 71'200}, 2, 69'100},
    };
    for (const Row& row : rows) {
        ScriptedClock obs{row.obs};
        ScriptedClock protocol{row.protocol};
        // The clocks are passed by reference so that their read counts can be checked afterwards;
        // a copy would take the counts with it.
        EXPECT_EQ(read_capture_time(100, std::ref(obs), std::ref(protocol)), row.expected)
            << row.name;
        EXPECT_EQ(protocol.reads, row.readings) << row.name;
        // Each reading takes the OBS clock twice, before and after the protocol clock.
        EXPECT_EQ(obs.reads, 2 * row.readings) << row.name;
    }
}

// ---- Picture ring ---------------------------------------------------------

PictureNote note(std::uint32_t generation, std::uint8_t showing = note_showing) {
    PictureNote n;
    n.slot = generation % 5;
    n.time_us = 1'000'000 + 3 * std::uint64_t{generation};
    n.generation = generation;
    n.width = static_cast<std::uint16_t>(generation);
    n.height = static_cast<std::uint16_t>(generation * 7);
    n.fps = 60;
    n.showing = showing;
    return n;
}

TEST(SendPictureRing, HoldsTwoInOrder) {
    PictureRing ring;
    EXPECT_EQ(ring.pop(), std::nullopt);
    // Round several times so the entries are reused at both positions.
    for (std::uint32_t g = 0; g < 10; g += 2) {
        EXPECT_TRUE(ring.push(note(g)));
        EXPECT_TRUE(ring.push(note(g + 1)));
        // A full ring refuses the new note and keeps the two it holds, as the pops after this
        // show.
        EXPECT_FALSE(ring.push(note(99))) << "full";
        EXPECT_EQ(ring.pop(), note(g));
        // This third push of the round makes the next round start at the other of the two places.
        EXPECT_TRUE(ring.push(note(g + 100)));
        EXPECT_EQ(ring.pop(), note(g + 1));
        EXPECT_EQ(ring.pop(), note(g + 100));
        EXPECT_EQ(ring.pop(), std::nullopt);
    }
}

// The newest note wins, up to a note that says the picture is gone; the
// notes passed over are handed to the caller so their slots can go back.
TEST(SendPictureRing, PopNewestSkipsOlderNotesUpToNoPicture) {
    PictureRing ring;
    std::vector<PictureNote> skipped;
    const auto skip = [&](const PictureNote& older) { skipped.push_back(older); };
    EXPECT_EQ(ring.pop_newest(skip), std::nullopt);

    ring.push(note(1, note_no_picture));
    ring.push(note(2));
    // The oldest note already says the picture is gone, so the search stops there and leaves note
    // 2 in the ring. Skipping it would lose the news that there was a gap.
    EXPECT_EQ(ring.pop_newest(skip), note(1, note_no_picture));
    EXPECT_TRUE(skipped.empty());
    EXPECT_EQ(ring.pop(), note(2));

    ring.push(note(3));
    ring.push(note(4, note_no_picture));
    EXPECT_EQ(ring.pop_newest(skip), note(4, note_no_picture));
    EXPECT_EQ(skipped, std::vector<PictureNote>{note(3)});
    EXPECT_EQ(ring.pop(), std::nullopt);

    skipped.clear();
    // A hidden note does not stop the search as a missing picture does: it is passed over and
    // handed to the callback.
    ring.push(note(5, note_hidden));
    ring.push(note(6));
    EXPECT_EQ(ring.pop_newest(skip), note(6));
    EXPECT_EQ(skipped, std::vector<PictureNote>{note(5, note_hidden)});
    EXPECT_EQ(ring.pop(), std::nullopt);

    skipped.clear();
    ring.push(note(7));
    EXPECT_EQ(ring.pop_newest(skip), note(7));
    EXPECT_TRUE(skipped.empty());
    EXPECT_TRUE(ring.push(note(8)));
}

TEST(SendPictureRing, TwoThreadsLoseNothingButRefusedPushes) {
    constexpr std::uint32_t notes = 5'000;
    PictureRing ring;
    std::vector<PictureNote> accepted;
    std::vector<PictureNote> received;
    std::atomic<bool> producer_done{false};

    std::thread producer([&] {
        for (std::uint32_t g = 0; g < notes; ++g) {
            // Only the producer touches the accepted list until the join, and only this thread
            // touches the received list, so neither needs a lock. A refused note is dropped and
            // the next generation is tried, which is why the two lists are compared with each
            // other and not with all 5,000 notes.
            if (ring.push(note(g))) {
                accepted.push_back(note(g));
            } else {
                std::this_thread::yield();
            }
        }
        producer_done = true;
    });
    for (;;) {
        // The flag has to be read before the pop. Read after an empty pop, it could turn true
        // together with one last push in between, and the loop would end with that note still in
        // the ring.
        const bool done = producer_done;
        if (std::optional<PictureNote> n = ring.pop()) {
            received.push_back(*n);
        } else if (done) {
            break;
        } else {
            std::this_thread::yield();
        }
    }
    producer.join();

    // Two empty lists would be equal as well, so this makes sure the comparison below means
    // something.
    EXPECT_FALSE(accepted.empty());
    // Every accepted note arrives whole, once, in order.
    EXPECT_EQ(received, accepted);
}

// ---- Mailbox --------------------------------------------------------------

TEST(SendMailbox, HoldsTheLatestUntilTaken) {
    Mailbox<int> mailbox;
    EXPECT_EQ(mailbox.take(), nullptr);

    auto first = std::make_shared<int>(1);
    // The weak pointer watches the item without keeping it alive. The item is then moved into the
    // mailbox, so the mailbox holds the only owning pointer and the watch expires as soon as it
    // lets go.
    std::weak_ptr<int> first_watch = first;
    mailbox.publish(std::move(first));
    mailbox.publish(std::make_shared<int>(2));
    EXPECT_TRUE(first_watch.expired()) << "the replaced one is released";

    std::shared_ptr<int> taken = mailbox.take();
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(*taken, 2);
    // Taking empties the mailbox, so the same item is not handed out twice.
    EXPECT_EQ(mailbox.take(), nullptr);
}

TEST(SendMailbox, ClearReleasesWhatWaits) {
    Mailbox<int> mailbox;
    auto item = std::make_shared<int>(3);
    std::weak_ptr<int> watch = item;
    mailbox.publish(std::move(item));
    // Clearing has to release the item at once, not at the next publish or when the mailbox is
    // destroyed.
    mailbox.clear();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(mailbox.take(), nullptr);
}

// ---- Link --------------------------------------------------------------

// The session re-applies the settings and the name when the generation moves:
// only a change moves it, so the same text changes nothing on the session.
TEST(SendLink, OnlyAChangeOfSettingsOrANameMovesTheGeneration) {
    Link link(LinkSettings{"http://192.168.1.20:1432", "hub-1"}, "Stage");
    struct Step {
        const char* name;
        std::function<void()> change;
        std::uint64_t generation;
    };
    // The steps build on one another, so their order matters: each compares against what the step
    // before left behind. The generation starts at 0 and goes up by one for each real change,
    // whether of one settings field or of the name.
    const Step steps[] = {
        {"the same settings",
         [&] {
             link.set_settings({"http://192.168.1.20:1432", "hub-1"});
         },
         0},
        {"another hub",
         [&] {
             link.set_settings({"http://192.168.1.21:1432", "hub-1"});
         },
         1},
        {"another hub id",
         [&] {
             link.set_settings({"http://192.168.1.21:1432", "hub-2"});
         },
         2},
        {"the same again",
         [&] {
             link.set_settings({"http://192.168.1.21:1432", "hub-2"});
         },
         2},
        {"a rename", [&] { link.rename("Stage left"); }, 3},
    };
    for (const Step& step : steps) {
        step.change();
        EXPECT_EQ(link.generation.load(), step.generation) << step.name;
    }
    // The link must hold the last values given, not just have counted the changes.
    EXPECT_EQ(link.current_settings(), (LinkSettings{"http://192.168.1.21:1432", "hub-2"}));
    EXPECT_EQ(link.parent_name(), "Stage left");
}

} // namespace
} // namespace obs_camera_plugin::send
