// The identity file "obs-id" and the computer's name.
#include "base/lib.hpp"
#include "camera_protocol/ws.hpp"
#include "direct/direct.hpp"
#include "direct/testing.hpp"
#include "temp_folder.hpp"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace obs_camera_plugin::direct {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// A file that cannot be opened reads as an empty string, not as a failure. Like any ordinary open
// this follows links, so tests that care about links check the path's type separately.
std::string read(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Replaces the old contents byte for byte. The stream closes on return, so the text is in the file
// before the code under test looks at it.
void write(const fs::path& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
}

// A well-formed id that tests plant. Getting it back proves that the file was accepted, getting
// another proves that it was refused.
const std::string VALID = "0123456789abcdef0123456789abcdef";

TEST(ObsId, MakesTheFolderAndAFileOf32LowerCaseHexDigits) {
    TempFolder temp;
    fs::path folder = temp.path() / "a" / "b";
    auto id = obs_id(folder);
    ASSERT_TRUE(id.has_value()) << id.error();
    EXPECT_TRUE(camera_protocol::ws::is_obs_id(*id));
    // The file holds the id alone, without a line end.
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

    // Spaces, a tab and a Windows line end on either side are ignored when reading.
    write(temp.path() / "obs-id", "  \t" + VALID + "\r\n ");
    EXPECT_EQ(obs_id(temp.path()).value(), VALID);
}

TEST(ObsId, ReplacesAnythingElse) {
    // Among these are 31 digits, 33 digits and upper case digits. White space is only dropped at
    // the ends, so a space between the digits spoils the id, and so do two leading bytes that are
    // not white space.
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

// The file is another's to place: a link is replaced rather than followed, a
// large file is not read whole, and nothing is left beside the file.
TEST(ObsId, TheFileIsReadAndWrittenSafely) {
    TempFolder temp;
    // The target lies outside "ids" so that the count of entries at the end sees only what
    // obs_id() leaves there.
    const auto elsewhere = temp.path() / "elsewhere";
    write(elsewhere, VALID);
    std::filesystem::create_directories(temp.path() / "ids");
    std::filesystem::create_symlink(elsewhere, temp.path() / "ids" / "obs-id");
    auto id = obs_id(temp.path() / "ids");
    ASSERT_TRUE(id.has_value()) << id.error();
    // Two separate proofs: a different id shows the link was not read through, and the unchanged
    // target below shows it was not written through.
    EXPECT_NE(*id, VALID);
    EXPECT_EQ(read(elsewhere), VALID);
    EXPECT_FALSE(std::filesystem::is_symlink(temp.path() / "ids" / "obs-id"));
    EXPECT_EQ(read(temp.path() / "ids" / "obs-id"), *id);

    // A valid id padded to a megabyte is no identity file.
    write(temp.path() / "ids" / "obs-id", VALID + std::string(1 << 20, ' '));
    auto replaced = obs_id(temp.path() / "ids");
    ASSERT_TRUE(replaced.has_value());
    EXPECT_NE(*replaced, VALID);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator(temp.path() / "ids")) {
        ++entries;
    }
    // Only "obs-id" itself may remain. A helper file left over from writing would make this 2.
    EXPECT_EQ(entries, 1u);
}

// Without a configuration folder from OBS, the module keeps its files in a
// folder of the temporary folder that is this user's alone.
// Whatever else is at the path: a named pipe nobody writes to, links to
// one, to a valid identity or to nothing. None is waited on or followed; each
// is unreadable as an identity, so a new id is made and written in its place.
TEST(CreateService, AnIdentityPathThatIsNoRegularFileGetsANewIdAndNeverWaits) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& path, const fs::path& elsewhere)> place;
    };
    const Case cases[] = {
        {"a named pipe",
         [](const fs::path& path, const fs::path&) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"a link to a named pipe",
         [](const fs::path& path, const fs::path& elsewhere) {
             ASSERT_EQ(::mkfifo(elsewhere.c_str(), 0600), 0);
             fs::create_symlink(elsewhere, path);
         }},
        {"a link to a valid identity",
         [](const fs::path& path, const fs::path& elsewhere) {
             write(elsewhere, VALID);
             fs::create_symlink(elsewhere, path);
         }},
        {"a link to nothing",
         [](const fs::path& path, const fs::path& elsewhere) {
             fs::create_symlink(elsewhere, path);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder temp;
        const fs::path path = temp.path() / "obs-id";
        const fs::path elsewhere = temp.path() / "elsewhere";
        c.place(path, elsewhere);
        // symlink_status() does not follow links and gives not_found for a missing path, so this
        // also records the cases where nothing is there.
        const auto was_elsewhere = fs::symlink_status(elsewhere).type();
        std::vector<std::string> errors;
        // Runs on a thread of its own so that a call stuck on a pipe fails the test after 20 s
        // instead of hanging it. That thread fills errors, which is read only after get() has
        // returned.
        auto making = std::async(std::launch::async, [&] {
            return create_service(
                temp.path(), "Studio", [] { return std::vector<BrowsedPhone>{}; }, std::nullopt,
                [](const std::string&) {},
                [&](const std::string& text) { errors.push_back(text); });
        });
        const bool returned =
            making.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        EXPECT_TRUE(returned) << "making the service waited on the identity path";
        if (!returned) {
            // Opening the pipe for writing lets a reader waiting in its open go
            // on, to read the end of it.
            for (const fs::path& pipe : {path, elsewhere}) {
                // Opening for both reading and writing, without blocking, keeps this call from
                // waiting for another end itself. Without O_CREAT a missing path just fails and is
                // skipped.
                int fd = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    ::close(fd);
                }
            }
        }
        auto service = making.get();
        ASSERT_TRUE(service.has_value());
        EXPECT_TRUE(errors.empty());
        const std::string id = for_tests::service(*service).id();
        EXPECT_TRUE(camera_protocol::ws::is_obs_id(id)) << id;
        EXPECT_NE(id, VALID);
        EXPECT_EQ(fs::symlink_status(path).type(), fs::file_type::regular);
        EXPECT_EQ(read(path), id);
        // What a link pointed at is left as it was.
        EXPECT_EQ(fs::symlink_status(elsewhere).type(), was_elsewhere);
        if (was_elsewhere == fs::file_type::regular) {
            EXPECT_EQ(read(elsewhere), VALID);
        }
        service->stop();
    }
}

TEST(PrivateTempFolder, IsTheUsersOwnOrANewOne) {
    TempFolder temp;
    // The folder's name ends in the effective user id, so users sharing one temporary folder get
    // different names.
    const auto mine = temp.path() / ("brannovale-camera-" + std::to_string(::geteuid()));
    auto mode_of = [](const std::filesystem::path& path) {
        struct stat info {};
        // lstat() reports on a link itself, so the S_ISDIR checks below fail for a link even when
        // it points to a directory.
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return info.st_mode;
    };
    EXPECT_EQ(private_temp_folder(temp.path()), mine);
    EXPECT_EQ(mode_of(mine) & 0777, 0700u);
    // The second call finds the folder made by the first, with the right mode, and uses it again.
    EXPECT_EQ(private_temp_folder(temp.path()), mine);

    // Open to others, or a link: a new private folder instead.
    ::chmod(mine.c_str(), 0777);
    const auto instead = private_temp_folder(temp.path());
    // The opened folder is neither used nor repaired; another path is returned, and it is again
    // mode 0700.
    EXPECT_NE(instead, mine);
    EXPECT_TRUE(S_ISDIR(mode_of(instead)));
    EXPECT_EQ(mode_of(instead) & 0777, 0700u);
    std::filesystem::remove(mine);
    std::filesystem::create_directory(temp.path() / "target");
    std::filesystem::create_directory_symlink(temp.path() / "target", mine);
    const auto not_the_link = private_temp_folder(temp.path());
    EXPECT_NE(not_the_link, mine);
    EXPECT_TRUE(S_ISDIR(mode_of(not_the_link)));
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
    // Mode 0500 lets the folder be entered and listed, but no file can be made in it. There is no
    // "obs-id" yet, so the new id has nowhere to go.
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
    // The folder given is a plain file, so no id can be stored. The caller gets no service and a
    // single error line, with the cause after the last colon.
    auto service = create_service(
        temp.path() / "file", "Studio", [] { return std::vector<BrowsedPhone>{}; }, std::nullopt,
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
        temp.path(), "Studio", [] { return std::vector<BrowsedPhone>{}; }, std::nullopt,
        [](const std::string&) {}, [](const std::string&) {});
    ASSERT_TRUE(service.has_value());
    EXPECT_EQ(for_tests::service(*service).name(), "Studio");
    EXPECT_EQ(for_tests::service(*service).id(), VALID);
    // Building the service starts no threads.
    EXPECT_EQ(for_tests::thread_count(*service), 0u);
    service->stop();
}

// Only the exact ending ".local" is cut, so other letter case stays, and "local" without its dot
// is a name like any other. A missing name gives an empty one.
TEST(ComputerName, DropsLowerCaseDotLocal) {
    EXPECT_EQ(computer_name_from(std::string("Studio.local")), "Studio");
    EXPECT_EQ(computer_name_from(std::string("Studio.LOCAL")), "Studio.LOCAL");
    EXPECT_EQ(computer_name_from(std::string(".local")), "");
    EXPECT_EQ(computer_name_from(std::string("local")), "local");
    EXPECT_EQ(computer_name_from(std::string("Studio")), "Studio");
    EXPECT_EQ(computer_name_from(std::nullopt), "");
    // A byte that is not valid UTF-8 becomes U+FFFD, which is EF BF BD. The literals are split
    // because "d" is a hex digit and would otherwise be read as part of the escape before it.
    EXPECT_EQ(computer_name_from(std::string("St\xff"
                                             "dio")),
              "St\xEF\xBF\xBD"
              "dio");
}

TEST(ComputerName, IsTheHostName) {
    // The buffer starts out zeroed, so a host name shorter than it is always terminated.
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host), 0);
    EXPECT_EQ(computer_name(), computer_name_from(std::string(host)));
}

} // namespace
} // namespace obs_camera_plugin::direct
