// A phone that misbehaves costs at most its own camera: the built module in
// real libobs plays phone-sim directly, through usbmux-sim's cable, while the
// phone stays silent, lies about which camera it is, sends garbage or
// vanishes mid-frame, and while the multiplexer itself goes away. The source
// comes back by itself once the fault ends, OBS's video thread never waits
// for the phone, and a source destroyed during the fault goes at once.
#include "camera_protocol/socket.hpp"
#include "fault_measures.hpp"
#include "obs_fixture.hpp"
#include "output_reading.hpp"
#include "sim_process.hpp"
#include "temp_folder.hpp"
#include "usbmux_sim.hpp"

#include <functional>
#include <iostream>
#include <memory>
#include <obs.hpp>

namespace obs_camera_plugin::testing {
namespace {

using namespace std::chrono_literals;

const std::string phone_camera =
    "id=phone-7,name=Phone Seven,codec=h264,size=320x180,fps=30,keyint=30";

constexpr auto LONGEST_TICK_BOUND = 20ms;
constexpr auto DESTROY_BOUND = 100ms;

// The multiplexer, set up before libobs starts so that its address is in the
// environment when the module loads, with the phone plugged in as device 7
// whose camera app listens on `phone_port`; its socket lies in a folder of
// its own, so that another multiplexer can take its place.
std::unique_ptr<TempFolder> mux_folder;
std::unique_ptr<UsbmuxSim> multiplexer;
int phone_port = 0;

std::unique_ptr<UsbmuxSim> start_multiplexer() {
    return std::make_unique<UsbmuxSim>(
        std::vector<std::string>{
            "--phone", "serial=SIM-7,device=7,port=" + std::to_string(phone_port) + ",attached=1"},
        mux_folder->file("usbmuxd"));
}

class MultiplexerEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        auto listener = camera_protocol::Listener::tcp_loopback(0);
        ASSERT_TRUE(listener);
        phone_port = listener->port(); // let go: the phones listen there
        mux_folder = std::make_unique<TempFolder>("brannovale-mux");
        multiplexer = start_multiplexer();
        ASSERT_TRUE(multiplexer->ready());
        setenv("USBMUXD_SOCKET_ADDRESS", multiplexer->address().c_str(), 1);
    }
    void TearDown() override {
        multiplexer.reset();
        mux_folder.reset();
    }
};

class Phone : public SimProcess {
  public:
    explicit Phone(const std::vector<std::string>& faults)
        : SimProcess(PHONE_SIM_PATH, with_camera(faults), phone_port) {}

  private:
    static std::vector<std::string> with_camera(std::vector<std::string> faults) {
        faults.insert(faults.begin(), {"--camera", phone_camera});
        return faults;
    }
};

OBSSourceAutoRelease phone_source(const char* name, bool shown) {
    OBSDataAutoRelease settings = obs_data_create();
    obs_data_set_string(settings, "hub", "http://127.0.0.1:9");
    obs_data_set_string(settings, "camera", "phone-7");
    return shown ? obs_harness::Obs::add_source("brannovale_camera", name, settings)
                 : OBSSourceAutoRelease(
                       obs_source_create("brannovale_camera", name, settings, nullptr));
}

struct World {
    std::unique_ptr<Phone> phone;
    // A phone-sim in place of the one there, on the same port.
    void replace_phone(const std::vector<std::string>& faults = {}) {
        phone.reset();
        phone = std::make_unique<Phone>(faults);
    }
};

bool phone_says(World& world, const std::string& line) {
    return world.phone->wait_for_line(line, 10s);
}

// The output goes dark and the source's status stops saying "Live".
bool blank(World&, obs_source_t* source) {
    return output_blank_within(5s) && wait_until(5s, [&] { return status_of(source) != "Live"; });
}

// --- the source recovers by itself ------------------------------------------

// Every case starts with the phone playing, so that the cable knows which
// camera device 7 is; then phone-sim is replaced by a faulty one on the same
// port, or the multiplexer goes.
struct Case {
    std::string name;
    std::function<bool(World&)> begin;
    std::function<bool(World&, obs_source_t*)> during;
    std::function<void(World&)> end; // none: the fault ends by itself
};

// The fault begins as phone-sim with `faults` takes the place of the good one
// and says `line`.
std::function<bool(World&)> faulty_phone(std::vector<std::string> faults, std::string line) {
    return [faults, line](World& world) {
        world.replace_phone(faults);
        return world.phone->ready() && phone_says(world, line);
    };
}

std::vector<Case> recovery_cases() {
    auto replace = [](World& world) { world.replace_phone(); };
    return {
        {"SilentPhone", faulty_phone({"--no-request"}, "taken without asking to stream"), blank,
         replace},
        {"SilentOnceAdmitted", faulty_phone({"--no-stream"}, "admitted, sending nothing"), blank,
         replace},
        // The phone on device 7 answers as another camera: the source is
        // refused in its place until the right phone is plugged in again.
        {"LyingAboutItsId",
         [](World& world) {
             world.replace_phone({"--identity", "other:phone-9:Phone Nine"});
             return obs_harness::wait_for_log(
                 "[brannovale-camera] phone-7: Phone Nine answered in its place", 10s);
         },
         blank,
         [](World& world) {
             world.replace_phone();
             multiplexer->unplug(7);
             multiplexer->plug(7);
         }},
        // Every connection turns to garbage after two seconds; the module
        // leaves and dials anew, and the next connection plays again.
        {"GarbageInsteadOfMessages",
         faulty_phone({"--garbage-after-seconds", "2"}, "garbage from now on"),
         [](World& world, obs_source_t*) {
             return phone_says(world, "the plug-in ended the connection") ||
                    world.phone->wait_for_line("sending failed", 1ms);
         },
         nullptr},
        // Only the first connection vanishes; the module gives up on it and
        // dials anew.
        {"VanishingMidFrame",
         faulty_phone({"--vanish-mid-frame-after-seconds", "2"}, "vanished mid-frame"), blank,
         nullptr},
        {"MultiplexerGoneAndBack",
         [](World&) {
             multiplexer.reset();
             return true;
         },
         blank,
         [](World&) {
             multiplexer = start_multiplexer();
             EXPECT_TRUE(multiplexer->ready());
         }},
    };
}

class PhoneFault : public ::testing::TestWithParam<Case> {};

TEST_P(PhoneFault, TheSourceRecoversByItselfAndNeverHoldsOBS) {
    const Case& c = GetParam();
    ASSERT_TRUE(multiplexer && multiplexer->ready());
    World world;
    world.phone = std::make_unique<Phone>(std::vector<std::string>{});
    ASSERT_TRUE(world.phone->ready());

    OBSSourceAutoRelease source = phone_source("shown", true);
    ASSERT_TRUE(source);
    ASSERT_TRUE(advancing(watch_output(15s)));
    ASSERT_TRUE(c.begin(world)) << "the fault did not begin";
    EXPECT_TRUE(c.during(world, source)) << "status " << status_of(source);
    std::cout << "[ measure  ] status during the fault: \"" << status_of(source) << "\"\n";
    if (c.end) {
        c.end(world);
        ASSERT_TRUE(world.phone->ready());
    }

    EXPECT_TRUE(plays_within(20s)) << "no pictures after the fault";
    std::string status;
    EXPECT_TRUE(wait_until(10s, [&] {
        status = status_of(source);
        return status == "Live";
    })) << status;

    const std::int64_t tick = longest_tick_ns(source);
    std::cout << "[ measure  ] " << c.name << ": longest tick " << tick / 1000 << " us\n";
    EXPECT_GE(tick, 0);
    EXPECT_LT(tick, std::chrono::nanoseconds(LONGEST_TICK_BOUND).count());
    obs_harness::Obs::remove_source(source);
    source = nullptr;
    EXPECT_TRUE(wait_until(5s, [] { return source_workers() == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Faults, PhoneFault, ::testing::ValuesIn(recovery_cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return info.param.name;
                         });

// --- the phone's last source is destroyed during the fault -------------------

struct DestroyCase {
    std::string name;
    std::vector<std::string> faults;
    std::string fault_line; // the faulty phone-sim's once the fault has begun
};

class DestroyedInFault : public ::testing::TestWithParam<DestroyCase> {};

TEST_P(DestroyedInFault, TheLastSourceGoesAtOnce) {
    const DestroyCase& c = GetParam();
    ASSERT_TRUE(multiplexer && multiplexer->ready());
    World world;
    world.phone = std::make_unique<Phone>(std::vector<std::string>{});
    ASSERT_TRUE(world.phone->ready());

    OBSSourceAutoRelease source = phone_source("alone", false);
    ASSERT_TRUE(source);
    ASSERT_TRUE(phone_says(world, "admitted by"));
    ASSERT_TRUE(faulty_phone(c.faults, c.fault_line)(world));
    // Well into the fault: the module is waiting for the phone.
    std::this_thread::sleep_for(300ms);
    const std::int64_t tick = longest_tick_ns(source);
    const Released released = release_last(source);
    std::cout << "[ measure  ] " << c.name << ": destroy in the fault " << as_ms(released.took)
              << " ms, longest tick " << tick / 1000 << " us\n";
    EXPECT_TRUE(released.destroyed);
    EXPECT_LT(released.took, DESTROY_BOUND);
    EXPECT_LT(tick, std::chrono::nanoseconds(LONGEST_TICK_BOUND).count());
    EXPECT_TRUE(wait_until(5s, [] { return source_workers() == 0; }));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DestroyedInFault,
    ::testing::Values(
        DestroyCase{"SilentPhone", {"--no-request"}, "taken without asking to stream"},
        DestroyCase{"SilentOnceAdmitted", {"--no-stream"}, "admitted, sending nothing"},
        DestroyCase{
            "GarbageInsteadOfMessages", {"--garbage-after-seconds", "1"}, "garbage from now on"},
        DestroyCase{
            "VanishingMidFrame", {"--vanish-mid-frame-after-seconds", "1"}, "vanished mid-frame"}),
    [](const ::testing::TestParamInfo<DestroyCase>& info) { return info.param.name; });

} // namespace
} // namespace obs_camera_plugin::testing

int main(int argc, char** argv) {
    using namespace obs_camera_plugin::testing;
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new MultiplexerEnvironment());
    ::testing::AddGlobalTestEnvironment(new ObsEnvironment());
    return RUN_ALL_TESTS();
}
