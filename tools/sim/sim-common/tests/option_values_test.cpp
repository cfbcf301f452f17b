/*
 * Checks the parsing of simulator command lines, from splitting the words into names and values to
 * reading picture sizes, program paths and camera descriptions. Results carry either a value or an
 * error text, and the refused cases compare that text in full, so rewording a message means
 * changing it here too. Where a parser may meet a name it does not know, the tests also check who
 * gets asked about it.
 */
#include "sim_common/camera_setup.hpp"
#include "sim_common/option_values.hpp"

#include <gtest/gtest.h>

namespace sim_common {
namespace {

bool is_switch(std::string_view name) {
    return name == "--help" || name == "--quiet";
}

TEST(OptionValues, ArgumentsWithValuesAndSwitches) {
    // Six words make five arguments: --camera takes the following word as its value, and that word
    // keeps its own equals sign. The short -h comes out as --help, and --name= has an empty value,
    // which is not the same as a missing one.
    auto split =
        split_arguments({"--port=0", "--camera", "id=a", "--quiet", "-h", "--name="}, is_switch);
    ASSERT_TRUE(split) << split.error();
    // Must stop the test on a mismatch, as the loop below indexes the five expected pairs by the
    // same count.
    ASSERT_EQ(split->size(), 5u);
    const std::pair<std::string, std::string> expected[] = {
        {"--port", "0"}, {"--camera", "id=a"}, {"--quiet", ""}, {"--help", ""}, {"--name", ""}};
    for (std::size_t i = 0; i < split->size(); ++i) {
        EXPECT_EQ((*split)[i].name, expected[i].first);
        EXPECT_EQ((*split)[i].value, expected[i].second);
    }

    struct Refused {
        std::vector<std::string> arguments;
        std::string error;
    };
    const Refused refused[] = {
        {{"stray"}, "unexpected argument \"stray\""},
        {{"--port"}, "--port needs a value"},
        {{"--quiet=1"}, "--quiet takes no value"},
    };
    for (const Refused& r : refused) {
        auto result = split_arguments(r.arguments, is_switch);
        ASSERT_FALSE(result) << r.arguments.front();
        EXPECT_EQ(result.error(), r.error);
    }
}

TEST(OptionValues, PictureSizesAreCheckedAgainstTheirLimits) {
    auto size = picture_size("--size", "640x360", 16, 1920, 1080);
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ(size->width, 640u);
    EXPECT_EQ(size->height, 360u);
    // The number at fault is named by its own limits: 1920 for the width, 1080 for the height. In
    // the last case the text is split at its first x, so the height is read as "360x" and refused.
    const std::pair<std::string, std::string> refused[] = {
        {"640", "--size must be WIDTHxHEIGHT, not \"640\""},
        {"8x360", "--size must be a number from 16 to 1920, not \"8\""},
        {"640x2000", "--size must be a number from 16 to 1080, not \"2000\""},
        {"640x360x", "--size must be a number from 16 to 1080, not \"360x\""},
    };
    for (const auto& [text, error] : refused) {
        auto result = picture_size("--size", text, 16, 1920, 1080);
        ASSERT_FALSE(result) << text;
        EXPECT_EQ(result.error(), error);
    }
}

TEST(OptionValues, ProgramPathsTakeTheirOwnNamesOnly) {
    ProgramPaths paths;
    for (const auto& [name, value] :
         std::vector<std::pair<std::string, std::string>>{{"--module", "m.so"},
                                                          {"--hub-sim", "hub"},
                                                          {"--phone-sim", "phone"},
                                                          {"--usbmux-sim", "usbmux"}}) {
        auto applied = apply_program_path(paths, Argument{name, value});
        // Two answers in one: the outer result says whether there was an error, the inner bool
        // whether the name was a program path.
        ASSERT_TRUE(applied && *applied) << name;
    }
    EXPECT_EQ(paths.module, "m.so");
    EXPECT_EQ(paths.hub_sim, "hub");
    EXPECT_EQ(paths.phone_sim, "phone");
    EXPECT_EQ(paths.usbmux_sim, "usbmux");
    // A name that is no program path is not an error; the false leaves the paths' caller free to
    // handle it.
    auto other = apply_program_path(paths, Argument{"--port", "0"});
    ASSERT_TRUE(other);
    EXPECT_FALSE(*other);
}

TEST(OptionValues, ExtraCameraFieldsAreAskedOnlyForUnknownKeys) {
    int asked = 0;
    bool extra_seen = false;
    auto extra = [&](const Field& field) -> Result<bool> {
        ++asked;
        if (field.key != "mood") {
            return false;
        }
        extra_seen = field.value == "calm, very";
        return true;
    };
    // The quotes keep the comma inside the value of mood instead of starting another field.
    auto camera = parse_camera("id=c,fps=25,mood=\"calm, very\"", extra);
    ASSERT_TRUE(camera) << camera.error();
    // id and fps are known keys and never reach the callback; mood is the one that does.
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(extra_seen);
    // With no keyint given it follows the frame rate, so fps=25 gives 25, one key frame a second.
    EXPECT_EQ(camera->keyint, 25u);

    auto unknown = parse_camera("id=c,colour=red", extra);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "unknown camera field \"colour\"");
    // With no callback to accept it, mood is as unknown as colour was.
    EXPECT_FALSE(parse_camera("id=c,mood=x"));
}

} // namespace
} // namespace sim_common
