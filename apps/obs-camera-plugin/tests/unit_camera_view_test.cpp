// The camera source's properties view against a recording host and a fake
// hub: what it shows, when it has itself rebuilt, and that building it never
// waits for the network.
#include "camera/camera_input.hpp"
#include "camera/status_publish.hpp"
#include "camera/view.hpp"
#include "direct/process_wide.hpp"
#include "eventually.hpp"
#include "fake_listing_server.hpp"
#include "recording_host.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>

namespace obs_camera_plugin {
namespace {

using testing::RecordingHost;

constexpr std::uint64_t frame_us = 16'667;

// No direct service: the view lists the hub's cameras alone.
void without_direct_service() {
    direct::process_wide_direct().with([](direct::ProcessWideDirect& the) {
        the.initialised = true;
        the.service.reset();
    });
}

// A camera source whose worker does nothing, so that the test alone
// publishes its status and ticks its frames, on the host's clock.
struct Source {
    explicit Source(Settings settings)
        : host(std::make_shared<RecordingHost>()),
          input(host, std::move(settings), frame_us, "test-camera",
                [](std::shared_ptr<CameraSourceState>) {}) {
        host->set_clock(now_us);
    }

    void run_until(std::uint64_t until_us) {
        while (now_us < until_us) {
            now_us += frame_us;
            host->set_clock(now_us);
            input.tick(now_us * 1000, frame_us * 1000);
        }
    }
    void publish(const CameraStatus& state) {
        auto read = input.shared().settings();
        publish_camera_status(input.shared(), read.first, read.second, state);
    }
    bool lists(const std::string& label) {
        CameraView view = camera_view(&input.shared(), PickerTexts{});
        return std::any_of(view.rows.begin(), view.rows.end(),
                           [&](const PickerRow& row) { return row.label == label; });
    }

    std::uint64_t now_us = 1'000'000'000;
    std::shared_ptr<RecordingHost> host;
    CameraInput input;
};

TEST(CameraView, AFlappingHubHasTheViewRebuiltAtMostOnceASecond) {
    without_direct_service();
    Source source(Settings{{.hub = "http://127.0.0.1:9", .camera = "abc"}});
    CameraStatus answered;
    CameraStatus unanswered;
    unanswered.unanswered = true;

    // The hub answers and fails in turn, four times a second, for 20 s.
    const std::uint64_t start = source.now_us;
    std::uint64_t second = 0;
    int in_this_second = 0;
    for (int change = 0; change < 80; ++change) {
        const int before = source.host->refreshes();
        source.publish(change % 2 == 0 ? unanswered : answered);
        source.run_until(source.now_us + 250'000);
        const std::uint64_t now_second = (source.now_us - start) / 1'000'000;
        if (now_second != second) {
            second = now_second;
            in_this_second = 0;
        }
        in_this_second += source.host->refreshes() - before;
        EXPECT_LE(in_this_second, 2) << "in second " << second;
    }
    EXPECT_LE(source.host->refreshes(), 21);
    // The view keeps following the hub.
    EXPECT_GE(source.host->refreshes(), 10);

    // The last change is shown a second later at most, and then nothing more.
    source.publish(unanswered);
    source.run_until(source.now_us + 1'100'000);
    const int settled = source.host->refreshes();
    source.run_until(source.now_us + 3'000'000);
    EXPECT_EQ(source.host->refreshes(), settled);

    // A change undone within the second after a rebuild leaves the view as
    // that rebuild made it.
    source.publish(answered);
    EXPECT_EQ(source.host->refreshes(), settled + 1);
    source.publish(unanswered);
    source.publish(answered);
    source.run_until(source.now_us + 2'000'000);
    EXPECT_EQ(source.host->refreshes(), settled + 1);
}

TEST(CameraView, BuildingTheViewReadsNothingFromTheNetwork) {
    without_direct_service();
    testing::FakeListingServer hub(testing::FakeListingServer::listing(
        R"({"cameras": [{"id": "a1", "name": "Cam A", "live": true}]})"));
    Source source(Settings{{.hub = hub.hub(), .camera = "a1"}});

    // The first view shows no listing: none was fetched yet, and the view
    // does not wait for one.
    EXPECT_FALSE(source.lists("Cam A"));
    EXPECT_TRUE(source.lists("Chosen camera (not on Orvanta now)"));
    // The listing is fetched on another thread and has the view rebuilt.
    ASSERT_TRUE(testing::eventually([&] { return source.host->refreshes() == 1; }));
    EXPECT_EQ(hub.requests().size(), 1u);

    // Within its freshness the listing is shown as fetched, without asking
    // the hub again.
    EXPECT_TRUE(source.lists("Cam A"));
    EXPECT_TRUE(source.lists("Cam A"));
    EXPECT_EQ(hub.requests().size(), 1u);

    // An older one is shown as it is and fetched again behind it; an answer
    // that changes nothing rebuilds nothing.
    source.run_until(source.now_us + listing_fresh_for_us);
    EXPECT_TRUE(source.lists("Cam A"));
    ASSERT_TRUE(testing::eventually([&] { return hub.requests().size() == 2; }));
    // The fetch has stored its answer once the catalog is fresh again.
    ASSERT_TRUE(testing::eventually([&] {
        return source.input.shared().with_status([&](const CameraStatusCache& cache) {
            return cache.catalog && cache.catalog->fetched_us == source.now_us;
        });
    }));
    EXPECT_EQ(source.host->refreshes(), 1);

    // The Refresh button asks at once.
    camera_view(&source.input.shared(), PickerTexts{}, true);
    EXPECT_TRUE(testing::eventually([&] { return hub.requests().size() == 3; }));
}

} // namespace
} // namespace obs_camera_plugin
