#include "commands.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace usbmux_sim {
namespace {

using namespace std::chrono_literals;

TEST(UsbmuxSimCommands, LinesAreRead) {
    struct Case {
        std::string line;
        std::optional<Command> command;
    };
    const Case cases[] = {
        {"plug 7", Command{Command::Kind::plug, 7, {}}},
        {"  unplug\t12 \r", Command{Command::Kind::unplug, 12, {}}},
        {"plug", std::nullopt},
        {"plug seven", std::nullopt},
        {"plug 7 8", std::nullopt},
        {"unplug -1", std::nullopt},
        {"pull 7", std::nullopt},
        {"hang-up", Command{Command::Kind::hang_up, 0, {}}},
        {" hang-up \r", Command{Command::Kind::hang_up, 0, {}}},
        {"hang-up 7", std::nullopt},
        {"announce 7 NEW-SERIAL", Command{Command::Kind::announce, 7, "NEW-SERIAL"}},
        {" announce\t7  B \r", Command{Command::Kind::announce, 7, "B"}},
        {"announce 7", std::nullopt},
        {"announce 7 A B", std::nullopt},
        {"announce A", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        auto command = parse_command(c.line);
        ASSERT_EQ(command.has_value(), c.command.has_value()) << c.line;
        if (command) {
            EXPECT_EQ(*command, *c.command) << c.line;
        }
    }
}

TEST(UsbmuxSimCommands, LinesComeWholeUntilTheInputEnds) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    CommandLines lines(ends[0], true);
    auto write = [&](std::string_view text) {
        ASSERT_EQ(::write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    };

    EXPECT_TRUE(lines.next(50ms).empty()) << "nothing written yet";
    write("plug 7\nunp");
    EXPECT_EQ(lines.next(1s), std::vector<std::string>{"plug 7"});
    write("lug 7\n\nplug 8");
    EXPECT_EQ(lines.next(1s), (std::vector<std::string>{"unplug 7", ""}));
    ::close(ends[1]);
    EXPECT_EQ(lines.next(1s), std::vector<std::string>{"plug 8"}) << "the last line has no end";
    EXPECT_TRUE(lines.ended());
    EXPECT_TRUE(lines.next(50ms).empty());
}

TEST(UsbmuxSimCommands, AMissingFileCannotBeRead) {
    auto lines = CommandLines::open("/nonexistent-folder/commands");
    ASSERT_FALSE(lines);
    EXPECT_NE(lines.error().find("cannot read /nonexistent-folder/commands"), std::string::npos);
}

} // namespace
} // namespace usbmux_sim
