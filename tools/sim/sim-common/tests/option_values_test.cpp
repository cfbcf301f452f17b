#include "sim_common/camera_setup.hpp"
#include "sim_common/option_values.hpp"

#include <gtest/gtest.h>

namespace sim_common {
namespace {

bool is_switch(std::string_view name) {
    return name == "--help" || name == "--quiet";
}

TEST(OptionValues, ArgumentsWithValuesAndSwitches) {
    auto split =
        split_arguments({"--port=0", "--camera", "id=a", "--quiet", "-h", "--name="}, is_switch);
    ASSERT_TRUE(split) << split.error();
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
    auto camera = parse_camera("id=c,fps=25,mood=\"calm, very\"", extra);
    ASSERT_TRUE(camera) << camera.error();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(extra_seen);
    EXPECT_EQ(camera->keyint, 25u);

    auto unknown = parse_camera("id=c,colour=red", extra);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "unknown camera field \"colour\"");
    EXPECT_FALSE(parse_camera("id=c,mood=x"));
}

} // namespace
} // namespace sim_common
