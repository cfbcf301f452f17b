// The identity file "obs-id" and the computer's name.
#include "camera_protocol/ws.hpp"
#include "direct/direct.hpp"
#include "direct/testing.hpp"
#include "temp_folder.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace obs_camera_plugin::direct {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

std::string read(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void write(const fs::path& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
}

const std::string VALID = "0123456789abcdef0123456789abcdef";

TEST(ObsId, MakesTheFolderAndAFileOf32LowerCaseHexDigits) {
    TempFolder temp;
    fs::path folder = temp.path() / "a" / "b";
    auto id = obs_id(folder);
    ASSERT_TRUE(id.has_value()) << id.error();
    EXPECT_TRUE(camera_protocol::ws::is_obs_id(*id));
    EXPECT_EQ(read(folder / "obs-id"), *id);
    // Read back unchanged.
    auto again = obs_id(folder);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *id);
}

TEST(ObsId, KeepsAValidIdWithSurroundingWhiteSpace) {
    TempFolder temp;
    write(temp.path() / "obs-id", VALID + "\n");
    auto id = obs_id(temp.path());
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(*id, VALID);
    // The file is left as it was.
    EXPECT_EQ(read(temp.path() / "obs-id"), VALID + "\n");

    write(temp.path() / "obs-id", "  \t" + VALID + "\r\n ");
    EXPECT_EQ(obs_id(temp.path()).value(), VALID);
}

TEST(ObsId, ReplacesAnythingElse) {
    const std::string cases[] = {
        VALID.substr(0, 31),
        "0123456789ABCDEF0123456789ABCDEF",
        "hello",
        "",
        VALID + "0",
        "0123456789abcdef 0123456789abcdef",
        std::string("\xff\xfe") + VALID,
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        TempFolder temp;
        write(temp.path() / "obs-id", text);
        auto id = obs_id(temp.path());
        ASSERT_TRUE(id.has_value());
        EXPECT_NE(*id, VALID);
        EXPECT_TRUE(camera_protocol::ws::is_obs_id(*id));
        std::string written = read(temp.path() / "obs-id");
        EXPECT_EQ(written, *id);
        EXPECT_EQ(written.size(), 32u);
    }
}

TEST(ObsId, NewIdsDiffer) {
    TempFolder one;
    TempFolder two;
    EXPECT_NE(obs_id(one.path()).value(), obs_id(two.path()).value());
}

TEST(ObsId, AnUnwritableFolderIsAnError) {
    // A folder below a plain file cannot be made, even by root.
    TempFolder temp;
    write(temp.path() / "file", "x");
    auto id = obs_id(temp.path() / "file" / "folder");
    ASSERT_FALSE(id.has_value());
    EXPECT_FALSE(id.error().empty());
}

TEST(ObsId, AReadOnlyFolderIsAnErrorForOrdinaryUsers) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root ignores folder permissions";
    }
    TempFolder temp;
    fs::permissions(temp.path(), fs::perms::owner_read | fs::perms::owner_exec);
    auto id = obs_id(temp.path());
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error(), "Permission denied");
}

TEST(CreateService, AnUnkeepableIdTurnsTheServiceOffWithOneErrorLine) {
    TempFolder temp;
    write(temp.path() / "file", "x");
    std::vector<std::string> errors;
    std::vector<std::string> infos;
    auto service = create_service(
        temp.path() / "file", "Studio", [] { return std::vector<Found>{}; }, std::nullopt,
        [&](const std::string& text) { infos.push_back(text); },
        [&](const std::string& text) { errors.push_back(text); });
    EXPECT_FALSE(service.has_value());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with("Direct to OBS is off: the plugin's ID could not be kept: "))
        << errors[0];
    EXPECT_TRUE(infos.empty());
}

TEST(CreateService, BuildsWithTheNameAndId) {
    TempFolder temp;
    write(temp.path() / "obs-id", VALID);
    auto service = create_service(
        temp.path(), "Studio", [] { return std::vector<Found>{}; }, std::nullopt,
        [](const std::string&) {}, [](const std::string&) {});
    ASSERT_TRUE(service.has_value());
    EXPECT_EQ(for_tests::inner(*service).name(), "Studio");
    EXPECT_EQ(for_tests::inner(*service).id(), VALID);
    EXPECT_EQ(for_tests::thread_count(*service), 0u);
    service->stop();
}

TEST(ComputerName, DropsLowerCaseDotLocal) {
    EXPECT_EQ(computer_name_from(std::string("Studio.local")), "Studio");
    EXPECT_EQ(computer_name_from(std::string("Studio.LOCAL")), "Studio.LOCAL");
    EXPECT_EQ(computer_name_from(std::string(".local")), "");
    EXPECT_EQ(computer_name_from(std::string("local")), "local");
    EXPECT_EQ(computer_name_from(std::string("Studio")), "Studio");
    EXPECT_EQ(computer_name_from(std::nullopt), "");
    EXPECT_EQ(computer_name_from(std::string("St\xff"
                                             "dio")),
              "St\xEF\xBF\xBD"
              "dio");
}

TEST(ComputerName, IsTheHostName) {
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host), 0);
    EXPECT_EQ(computer_name(), computer_name_from(std::string(host)));
}

} // namespace
} // namespace obs_camera_plugin::direct
