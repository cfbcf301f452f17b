// The timing log: its file, its name, its rows and when they reach the disk.
#include "camera/timing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace obs_camera_plugin::camera {
namespace {

namespace fs = std::filesystem;

// Expected contents are compared byte for byte, so this must match the log's first line exactly,
// newline included.
const std::string header =
    "epoch,seq,keyframe,bytes,capture_us,recv_us,decoded_us,due_us,shown_us,obs_frame_us\n";

class TimingLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "timing-test-XXXXXX").string();
        // `mkdtemp` writes the final name over the X's in place, so it needs a mutable string.
        // `dir_` is set only once the folder exists.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        // The overload with an error code does not throw, so a failed clean-up cannot fail a test.
        fs::remove_all(dir_, ignored);
    }

    static std::string read(const fs::path& path) {
        // Opens the file anew, so it sees only what the log has already written out, not what is
        // still buffered. A missing file also reads as empty.
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::vector<std::string> entries(const fs::path& folder) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        // Directory iteration has no fixed order; sorting makes the names comparable.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

// The members are not in column order: 1234 is the byte count, then come the capture, receive,
// decode and due times, and last epoch 3, sequence 17 and the key-frame flag. The row therefore
// starts "3,17,1,1234".
const Stamps stamps{1234, 5'000'000, 6'000'100, 6'004'200, 6'050'000, 3, 17, 1};

TEST_F(TimingLogTest, WritesTheHeaderAndOneRowPerPicture) {
    fs::path path;
    {
        auto log = timing::create(dir_, "main", 1'700'000'000'000);
        ASSERT_TRUE(log) << log.error();
        path = log->path();
        // The free function `row` takes an optional log, so the log is moved into one. Leaving the
        // scope closes it and writes the buffered rows before the file is read.
        std::optional<TimingLog> open(std::move(*log));
        row(open, stamps, PictureRecord{PictureOutcome::shown, 6'049'900, 6'050'001, 0});
        // The record carries times, yet a picture that was not shown gets empty last two columns,
        // just like one without a record.
        row(open, stamps, PictureRecord{PictureOutcome::not_shown, 6'049'900, 6'050'001, 0});
        row(open, Stamps{}, std::nullopt);
    }
    EXPECT_EQ(path, dir_ / "main-1700000000000-frames.csv");
    EXPECT_EQ(read(path), header + "3,17,1,1234,5000000,6000100,6004200,6050000,6049900,6050001\n"
                                   "3,17,1,1234,5000000,6000100,6004200,6050000,,\n"
                                   "0,0,0,0,0,0,0,0,,\n");
}

TEST_F(TimingLogTest, SeparatesConfigurationsOnlyAfterRows) {
    fs::path path;
    {
        auto log = timing::create(dir_, "main", 1);
        ASSERT_TRUE(log) << log.error();
        path = log->path();
        // Before the first row this adds nothing; the two calls in succession below add a single
        // blank line.
        log->separate();
        log->row(Stamps{}, std::nullopt);
        log->separate();
        log->separate();
        log->row(Stamps{}, std::nullopt);
    }
    EXPECT_EQ(read(path), header + "0,0,0,0,0,0,0,0,,\n\n0,0,0,0,0,0,0,0,,\n");
}

TEST_F(TimingLogTest, FlushesOnceASecondAndWhenTheBufferIsFull) {
    auto log = timing::create(dir_, "main", 1);
    ASSERT_TRUE(log) << log.error();
    const fs::path path = log->path();
    // Even the header waits in the buffer until the first flush.
    EXPECT_EQ(read(path), "");

    log->flush_if_due(999'999);
    EXPECT_EQ(read(path), "");
    // The first flush falls due at 1'000'000 us and the next a full second after it, so 1'999'999
    // below is still too early.
    log->flush_if_due(1'000'000);
    EXPECT_EQ(read(path), header);

    const std::string one_row = "0,0,0,0,0,0,0,0,,\n";
    log->row(Stamps{}, std::nullopt);
    log->flush_if_due(1'999'999);
    EXPECT_EQ(read(path), header);
    log->flush_if_due(2'000'000);
    EXPECT_EQ(read(path), header + one_row);

    // Rows stay in memory until the next one would overflow 8192 bytes.
    const std::size_t fitting = TimingLog::buffer_size / one_row.size();
    std::string expected = header + one_row;
    for (std::size_t k = 0; k < fitting; ++k) {
        log->row(Stamps{}, std::nullopt);
        expected += one_row;
    }
    EXPECT_EQ(read(path), header + one_row);
    log->row(Stamps{}, std::nullopt);
    EXPECT_EQ(read(path), expected);
}

TEST_F(TimingLogTest, ClosingFlushes) {
    auto log = timing::create(dir_, "main", 1);
    ASSERT_TRUE(log) << log.error();
    const fs::path path = log->path();
    log->row(Stamps{}, std::nullopt);
    // Moving the log carries its unwritten bytes along without flushing them. The row must then
    // appear exactly once, when the new owner is reset.
    std::optional<TimingLog> open(std::move(*log));
    EXPECT_EQ(read(path), "");
    open.reset();
    EXPECT_EQ(read(path), header + "0,0,0,0,0,0,0,0,,\n");
}

TEST_F(TimingLogTest, TwoLogsInTheSameMillisecondGetEpochsOneApart) {
    auto first = timing::create(dir_, "main", 1'700'000'000'000);
    // The first log's file already has this name, so the epoch is raised by one until a name is
    // free.
    auto second = timing::create(dir_, "main", 1'700'000'000'000);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(first->path().filename(), "main-1700000000000-frames.csv");
    EXPECT_EQ(second->path().filename(), "main-1700000000001-frames.csv");
}

TEST_F(TimingLogTest, TheFileLiesDirectlyInTheFolderWhateverTheName) {
    struct Case {
        std::string name;
        std::string file;
    };
    // Neither folder exists yet; `create` has to make both levels.
    const fs::path folder = dir_ / "config" / "logs";
    for (const Case& c : std::vector<Case>{
             {"main", "main-5-frames.csv"},
             {"../x", ".._x-5-frames.csv"},
             {"a/b", "a_b-5-frames.csv"},
             {"..", "_-5-frames.csv"},
             {".", "_-5-frames.csv"},
             {"", "_-5-frames.csv"},
             {"c:\\d", "c__d-5-frames.csv"},
             {std::string("n\0l\n\x7f", 5), "n_l__-5-frames.csv"},
             {"Ünïcode cam", "Ünïcode cam-5-frames.csv"},
         }) {
        SCOPED_TRACE(c.name);
        // Separators, colons and control characters each become an underscore, so "c:\d" gives
        // "c__d". Dots stay when other text follows, as in ".._x", but a name that is empty, "."
        // or ".." becomes a single underscore. The case with a NUL gives its length, as the string
        // would otherwise end there.
        EXPECT_EQ(timing::safe_name(c.name) + "-5-frames.csv", c.file);
        auto log = timing::create(folder, c.name, 5);
        ASSERT_TRUE(log) << log.error();
        EXPECT_EQ(log->path(), folder / c.file);
        // Listing each level shows that the name led to no file or folder elsewhere under `dir_`.
        EXPECT_EQ(entries(folder), std::vector<std::string>{c.file});
        EXPECT_EQ(entries(dir_), std::vector<std::string>{"config"});
        EXPECT_EQ(entries(dir_ / "config"), std::vector<std::string>{"logs"});
        // The next case expects its own file alone in the folder.
        fs::remove(log->path());
    }
}

TEST_F(TimingLogTest, APlantedLinkIsNeverWrittenThrough) {
    const fs::path victim = dir_ / "victim";
    const fs::path kept = dir_ / "kept";
    std::ofstream(kept) << "untouched";
    fs::create_symlink(victim, dir_ / "main-7-frames.csv"); // dangling
    fs::create_symlink(kept, dir_ / "main-8-frames.csv");

    // Epochs 7 and 8 are taken by links, whether or not their target exists, so the third try, 9,
    // gets the file.
    auto log = timing::create(dir_, "main", 7);
    ASSERT_TRUE(log) << log.error();
    EXPECT_EQ(log->path(), dir_ / "main-9-frames.csv");
    log->flush();
    // `exists` follows links, so this would be true had the dangling link been opened for
    // creation.
    EXPECT_FALSE(fs::exists(victim));
    EXPECT_EQ(read(kept), "untouched");
    EXPECT_EQ(read(dir_ / "main-9-frames.csv"), header);
}

TEST_F(TimingLogTest, GivesUpAfterAThousandTakenNames) {
    // Takes epochs 0 to 999, the whole range of tries for a log starting at 0. Epoch 1000 is free
    // but would be try 1001.
    for (int epoch = 0; epoch < 1000; ++epoch) {
        fs::create_symlink(dir_ / "victim",
                           dir_ / ("main-" + std::to_string(epoch) + "-frames.csv"));
    }
    auto log = timing::create(dir_, "main", 0);
    ASSERT_FALSE(log);
    EXPECT_EQ(log.error(), "File exists");
    EXPECT_FALSE(fs::exists(dir_ / "victim"));
    EXPECT_FALSE(fs::exists(dir_ / "main-1000-frames.csv"));

    // Starting one later, the thousandth and last try is epoch 1000, which succeeds.
    auto next = timing::create(dir_, "main", 1);
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(next->path().filename(), "main-1000-frames.csv");
}

TEST_F(TimingLogTest, AFolderThatCannotBeMadeGivesTheSystemsText) {
    // A regular file in the place of a parent folder makes creating the folder below it fail.
    std::ofstream(dir_ / "file") << "x";
    auto log = timing::create(dir_ / "file" / "logs", "main", 1);
    ASSERT_FALSE(log);
    EXPECT_EQ(log.error(), "Not a directory");
    EXPECT_EQ(timing::not_written(log.error()), "timing log not written: Not a directory");
}

} // namespace
} // namespace obs_camera_plugin::camera
