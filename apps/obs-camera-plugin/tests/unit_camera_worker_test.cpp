// The camera source's worker loop against hubs that fail: what it logs of
// the errors of its attempts.
#include "camera/camera_input.hpp"
#include "camera_protocol/socket.hpp"
#include "camera_protocol/ws.hpp"
#include "direct/testing.hpp"
#include "eventually.hpp"
#include "support/recording_host.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace obs_camera_plugin {
namespace {

using namespace std::chrono_literals;

// A hub on 127.0.0.1 that reads every watch request and answers it with an
// error: each attempt fails the same way.
class RefusingHub {
  public:
    RefusingHub()
        : listener_(camera_protocol::Listener::tcp_loopback().value()),
          thread_([this] { serve(); }) {}
    RefusingHub(const RefusingHub&) = delete;
    RefusingHub& operator=(const RefusingHub&) = delete;
    ~RefusingHub() {
        stop_.store(true);
        thread_.join();
    }

    std::string hub() const { return "http://127.0.0.1:" + std::to_string(listener_.port()); }
    std::size_t accepted() const { return accepted_.load(); }

  private:
    void serve() {
        while (!stop_.load()) {
            auto connection = listener_.accept(50ms);
            if (!connection) {
                continue;
            }
            accepted_.fetch_add(1);
            // The whole request is read first, so that closing sends no reset.
            if (camera_protocol::ws::read_request(*connection, 2s)) {
                constexpr std::string_view refusal = "HTTP/1.1 503 Service Unavailable\r\n"
                                                     "Content-Length: 0\r\n\r\n";
                (void)connection->write_all(
                    {reinterpret_cast<const std::uint8_t*>(refusal.data()), refusal.size()});
            }
        }
    }

    camera_protocol::Listener listener_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> accepted_{0};
    std::thread thread_;
};

Settings camera_on(const std::string& hub) {
    Settings settings;
    settings.hub = hub;
    settings.camera = "abc";
    return settings;
}

// The lines that log an attempt's error.
std::vector<std::string> errors_logged(const testing::RecordingHost& host) {
    std::vector<std::string> errors;
    for (const auto& [level, line] : host.lines()) {
        if (line.starts_with("abc: ") && !line.ends_with(" left out")) {
            errors.push_back(line);
        }
    }
    return errors;
}

TEST(CameraWorker, TheSameErrorIsLoggedOnceAndAgainAfterADifferentOne) {
    direct::for_tests::install_direct_for_tests(std::nullopt); // Orvanta only
    RefusingHub refusing;
    auto host = std::make_shared<testing::RecordingHost>();
    auto input = start_camera(host, camera_on(refusing.hub()), 16'667, "/nonexistent");

    // Three attempts, the third begun after the second was logged (or not).
    ASSERT_TRUE(testing::eventually([&] { return refusing.accepted() >= 3; }, 20s));
    const auto first = errors_logged(*host);
    ASSERT_EQ(first.size(), 1u);

    input->update(camera_on("http://"));
    ASSERT_TRUE(testing::eventually([&] { return errors_logged(*host).size() >= 2; }, 20s));
    const std::size_t before = refusing.accepted();
    input->update(camera_on(refusing.hub()));
    ASSERT_TRUE(testing::eventually([&] { return refusing.accepted() >= before + 2; }, 20s));
    input.reset();

    const auto errors = errors_logged(*host);
    ASSERT_EQ(errors.size(), 3u) << ::testing::PrintToString(errors);
    EXPECT_NE(errors[1], errors[0]);
    EXPECT_EQ(errors[2], errors[0]) << "the first error, after a different one";
    EXPECT_TRUE(errors[1].find("is not a base URL") != std::string::npos) << errors[1];
}

} // namespace
} // namespace obs_camera_plugin
