/*
 * Checks how a usbmux-sim command line is turned into an options value. One test parses a full
 * command line and then a minimal one and compares the fields; the other feeds in command lines
 * that must be refused. Failure comes back in the returned value, so each successful parse is
 * asserted before anything is read through it.
 */
#include "options.hpp"

#include <gtest/gtest.h>

namespace usbmux_sim {
namespace {

TEST(UsbmuxSimOptions, PhonesRefusalsAndTimersAreRead) {
    // An option's value may be the next argument or follow an equals sign: in
    // --refuse=device=9,result=3 the first equals sign ends the option's name. The quotes around
    // "Side, left" keep its comma from splitting the list of fields.
    auto options = parse_options({"--socket", "/tmp/x/usbmuxd", "--phone",
                                  "serial=SIM-7,device=7,port=14321,attached=1", "--phone",
                                  "serial=\"Side, left\",device=8,port=9000,connection=Network",
                                  "--refuse=device=9,result=3", "--plug-after", "8:1.5",
                                  "--unplug-after", "7:0", "--commands", "/tmp/x/commands"});
    ASSERT_TRUE(options) << options.error();
    EXPECT_EQ(options->socket, "/tmp/x/usbmuxd");
    ASSERT_EQ(options->phones.size(), 2u);
    EXPECT_EQ(options->phones[0].serial, "SIM-7");
    EXPECT_EQ(options->phones[0].device, 7u);
    EXPECT_EQ(options->phones[0].port, 14321);
    EXPECT_TRUE(options->phones[0].attached);
    EXPECT_EQ(options->phones[0].connection, "USB");
    EXPECT_EQ(options->phones[1].serial, "Side, left");
    // The second phone leaves out attached and the first leaves out connection, so these checks
    // pin the defaults: not attached, and "USB".
    EXPECT_FALSE(options->phones[1].attached);
    EXPECT_EQ(options->phones[1].connection, "Network");
    ASSERT_EQ(options->refusals.size(), 1u);
    EXPECT_EQ(options->refusals[0].device, 9u);
    EXPECT_EQ(options->refusals[0].result, 3u);
    ASSERT_EQ(options->timers.size(), 2u);
    // "8:1.5" is device, then seconds. Timers stay in command-line order and are not sorted by
    // time: 1.5 comes before 0.
    EXPECT_EQ(options->timers[0].seconds, 1.5);
    EXPECT_EQ(options->timers[0].command, (Command{Command::Kind::plug, 8, {}}));
    EXPECT_EQ(options->timers[1].command, (Command{Command::Kind::unplug, 7, {}}));
    EXPECT_EQ(options->commands, "/tmp/x/commands");

    auto plain = parse_options({"--socket", "/tmp/s"});
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_TRUE(plain->phones.empty());
    EXPECT_EQ(plain->commands, "-") << "standard input by default";
}

TEST(UsbmuxSimOptions, BadCommandLinesAreRefused) {
    // Besides missing fields and unknown names, these cover the limits: device 0, port 70000
    // (above 65535), result 0, a negative delay, and device 1 given twice. A timer for device 2 is
    // refused because no such phone is declared, whereas the test above accepts a refusal for the
    // undeclared device 9.
    const std::vector<std::vector<std::string>> refused = {
        {},
        {"--phone", "serial=A,device=1,port=2"},
        {"--socket", "/tmp/s", "--phone", "serial=A,device=1"},
        {"--socket", "/tmp/s", "--phone", "device=1,port=2"},
        {"--socket", "/tmp/s", "--phone", "serial=A,device=0,port=2"},
        {"--socket", "/tmp/s", "--phone", "serial=A,device=1,port=70000"},
        {"--socket", "/tmp/s", "--phone", "serial=A,device=1,port=2,attached=yes"},
        {"--socket", "/tmp/s", "--phone", "serial=A,device=1,port=2,colour=red"},
        {"--socket", "/tmp/s", "--phone", "serial=A,device=1,port=2", "--phone",
         "serial=B,device=1,port=3"},
        {"--socket", "/tmp/s", "--refuse", "device=1"},
        {"--socket", "/tmp/s", "--refuse", "device=1,result=0"},
        {"--socket", "/tmp/s", "--phone", "serial=A,device=1,port=2", "--plug-after", "1"},
        {"--socket", "/tmp/s", "--phone", "serial=A,device=1,port=2", "--plug-after", "2:1"},
        {"--socket", "/tmp/s", "--phone", "serial=A,device=1,port=2", "--unplug-after", "1:-1"},
        {"--socket", "/tmp/s", "--port", "1"},
    };
    for (const auto& arguments : refused) {
        std::string shown;
        for (const auto& argument : arguments) {
            shown += argument + " ";
        }
        EXPECT_FALSE(parse_options(arguments)) << shown;
    }
}

} // namespace
} // namespace usbmux_sim
