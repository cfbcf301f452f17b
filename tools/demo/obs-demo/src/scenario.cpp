/*
 * Builds the demo's camera setup in one of four ways and takes it down again. start_scenario picks
 * the way from the options, and each way starts its parts in order of need, because the address
 * one of them prints becomes an argument, a setting or an announcement for the next. The running
 * processes then move into the returned Scenario, which keeps them alive. A failure part way
 * returns early, and what was already started ends with the local objects. The caller echoes
 * output with relay() and ends the run with stop().
 */
#include "scenario.hpp"

#include "output.hpp"

#include <cstdlib>

namespace obs_demo {
namespace {

// The phone's device id and serial number on the simulated cable.
constexpr const char* PHONE_DEVICE = "1";
constexpr const char* PHONE_SERIAL = "DEMO-PHONE-1";
// The hub's id that the sending filter is told to expect.
constexpr const char* SEND_HUB_ID = "demo-hub";

// Both simulators take their --camera argument in this form. With codec "hevc", 1280x720 and sound
// on, the phone's reads "id=cam1,name=Demo phone,codec=hevc,size=1280x720,fps=30,sound=1".
std::string camera_fields(const Options& options, const char* name) {
    return format("id=%s,name=%s,codec=%s,size=%ux%u,fps=%u,sound=%d", CAMERA_ID, name,
                  options.codec.c_str(), options.size.width, options.size.height, CAMERA_FPS,
                  options.sound ? 1 : 0);
}

// The source finds its camera by role here, so the meet, day, platform and role in the settings at
// the end must match the ones handed to the hub in --role. The camera id ties that role to the
// camera.
media_gen::Result<Scenario> through_hub(const Options& options, const std::string& capture_log,
                                        const std::atomic<bool>& stop) {
    const std::string camera = camera_fields(options, "Demo camera");
    const std::string role =
        std::string("meet=demo,day=day1,platform=A,role=main,camera=") + CAMERA_ID;
    say("starting hub-sim: camera " + camera);
    // The port is asked for as 0, so the real one is known only from the line the hub prints when
    // ready; the http address below is built from it.
    auto hub = start_simulator(
        "hub-sim", options.hub_sim,
        {"--port", "0", "--camera", camera, "--role", role, "--capture-log", capture_log}, stop);
    if (!hub) {
        return media_gen::failure(std::move(hub).error());
    }
    const std::string address = "http://" + hub->address;
    say("hub-sim is Orvanta at " + address);
    Scenario scenario;
    // Read before the next line moves the simulator out of the result; hub must not be used after
    // that.
    scenario.loop_pictures = hub->loop_pictures;
    scenario.simulators.push_back(std::move(hub).value());
    scenario.settings = {
        {"hub", address}, {"meet", "demo"}, {"day", "day1"}, {"platform", "A"}, {"role", "main"}};
    scenario.source_name = "Platform A main";
    scenario.shows = "the main camera of platform A";
    return scenario;
}

// The demo's phone: phone-sim with the camera, on a port of its own.
media_gen::Result<Simulator> start_phone(const Options& options, const std::string& capture_log,
                                         const std::atomic<bool>& stop) {
    const std::string camera = camera_fields(options, "Demo phone");
    say("starting phone-sim: camera " + camera);
    auto phone =
        start_simulator("phone-sim", options.phone_sim,
                        {"--port", "0", "--camera", camera, "--capture-log", capture_log}, stop);
    if (phone && port_of(phone->address) == 0) {
        return media_gen::failure("phone-sim named no port: " + phone->address);
    }
    return phone;
}

media_gen::Result<Scenario> over_cable(const Options& options, const std::filesystem::path& folder,
                                       const std::string& capture_log,
                                       const std::atomic<bool>& stop) {
    // The phone comes first because the multiplexer is told the phone's port on its command line.
    auto phone = start_phone(options, capture_log, stop);
    if (!phone) {
        return media_gen::failure(std::move(phone).error());
    }
    const int port = port_of(phone->address);
    const std::string device =
        format("serial=%s,device=%s,port=%d,attached=1", PHONE_SERIAL, PHONE_DEVICE, port);
    say("starting usbmux-sim with the phone plugged in: " + device);
    // Commands from nowhere: the terminal stays the user's.
    auto multiplexer = start_simulator(
        "usbmux-sim", options.usbmux_sim,
        {"--socket", (folder / "usbmuxd").string(), "--commands", "/dev/null", "--phone", device},
        stop);
    if (!multiplexer) {
        return media_gen::failure(std::move(multiplexer).error());
    }
    // Built from the socket path the multiplexer reported, and copied out before the multiplexer
    // moves into the scenario. The variables set below belong to this whole process and replace
    // earlier values.
    const std::string address = "UNIX:" + multiplexer->address;
    ::setenv("USBMUXD_SOCKET_ADDRESS", address.c_str(), 1);
    ::setenv("BRANNOVALE_CAMERA_CABLE", "1", 1);
    say("usbmux-sim is the USB multiplexer: USBMUXD_SOCKET_ADDRESS=" + address +
        "; no hub is running");
    Scenario scenario;
    scenario.loop_pictures = phone->loop_pictures;
    // The order here is the order of stopping: the phone goes first, then the multiplexer.
    scenario.simulators.push_back(std::move(phone).value());
    scenario.simulators.push_back(std::move(multiplexer).value());
    scenario.settings = {{"camera", CAMERA_ID}};
    scenario.source_name = "Demo phone";
    scenario.shows = std::string("camera ") + CAMERA_ID + ", the phone on the cable";
    return scenario;
}

// The camera that another OBS sends: obs-sender's test source, with its send
// filter pointed at hub-sim, which relays it to the camera source here by the
// camera id the filter gives it.
media_gen::Result<Scenario> from_obs(const Options& options, const std::filesystem::path& folder,
                                     const std::string& capture_log,
                                     const std::atomic<bool>& stop) {
    say("starting hub-sim with no camera of its own: Orvanta \"" + std::string(SEND_HUB_ID) + "\"");
    // The hub must be up before the sender, which gets its address and is told to expect the same
    // hub id that the hub is started with.
    auto hub =
        start_simulator("hub-sim", options.hub_sim, {"--port", "0", "--hub-id", SEND_HUB_ID}, stop);
    if (!hub) {
        return media_gen::failure(std::move(hub).error());
    }
    const std::string address = "http://" + hub->address;
    say("hub-sim is Orvanta at " + address);
    say(format("starting obs-sender: a second headless OBS with a %ux%u test source and a Send "
               "to Brannovale filter on it",
               options.size.width, options.size.height));
    // This program is ready when it prints its camera id, not a listening address, so the prefix
    // to wait for is given explicitly and the rest of that line lands in the address field.
    auto sender = start_simulator("obs-sender", options.obs_sender,
                                  {"--module", options.module, "--hub", address, "--hub-id",
                                   SEND_HUB_ID, "--source", (folder / "sent-source.json").string(),
                                   "--capture-log", capture_log, "--size",
                                   format("%ux%u", options.size.width, options.size.height)},
                                  stop, "camera id: ");
    if (!sender) {
        return media_gen::failure(std::move(sender).error());
    }
    const std::string id = sender->address;
    say("obs-sender sends its source as camera " + id);
    Scenario scenario;
    // The test source's numbers run through 16 bits before they come round.
    scenario.loop_pictures = 65536;
    // The same word that obs-sender puts in its test source's "camera" setting, so the log's rows
    // are looked up under it and not under cam1.
    scenario.captured_camera = "sent";
    scenario.simulators.push_back(std::move(hub).value());
    scenario.simulators.push_back(std::move(sender).value());
    // The camera id is made by the filter in the other OBS, so it can be filled in only now, after
    // the sender has reported it.
    scenario.settings = {{"hub", address}, {"camera", id}};
    scenario.source_name = "Sent from OBS";
    scenario.shows = "camera " + id + ", sent by the other OBS";
    return scenario;
}

media_gen::Result<Scenario> over_wifi(const Options& options, const std::string& capture_log,
                                      const std::atomic<bool>& stop) {
    auto phone = start_phone(options, capture_log, stop);
    if (!phone) {
        return media_gen::failure(std::move(phone).error());
    }
    const int port = port_of(phone->address);
    say("starting a private dbus-daemon and avahi-daemon on lo");
    std::string error;
    // Failure leaves the reason in error, which goes into the message. The phone started above
    // ends with this function in that case.
    auto daemons = dnssd_sim::Daemons::start(&error);
    if (!daemons) {
        return media_gen::failure("--wifi needs a private avahi-daemon: " + error);
    }
    say(format("avahi-daemon is ready after %lld ms: DBUS_SYSTEM_BUS_ADDRESS=%s",
               static_cast<long long>((*daemons)->avahi_ready_after().count()),
               (*daemons)->bus_address().c_str()));
    // The cast keeps the value, since start_phone has refused any port outside 1 to 65535. The id
    // in the TXT entry must equal the "camera" setting below, as that is how the source picks this
    // phone.
    const dnssd_sim::Phone announced{"Demo phone",
                                     dnssd_sim::this_run("demo-phone.local"),
                                     "127.0.0.1",
                                     static_cast<std::uint16_t>(port),
                                     {std::string("id=") + CAMERA_ID}};
    // Needs the daemons running, so it is started after them and withdrawn before them in stop().
    auto announcement = dnssd_sim::Announcement::start(announced, &error);
    if (!announcement) {
        return media_gen::failure(error);
    }
    say(format("announced phone-sim as \"%s\" on %s (%s:%d): %s, TXT id=%s; no hub, no cable",
               announced.name.c_str(), announced.host.c_str(), announced.address.c_str(), port,
               announced.type.c_str(), CAMERA_ID));
    ::setenv("BRANNOVALE_CAMERA_CABLE", "0", 1);
    Scenario scenario;
    scenario.loop_pictures = phone->loop_pictures;
    scenario.simulators.push_back(std::move(phone).value());
    // Ownership moves to the scenario; without this the daemons and the announcement would end
    // when this function returns.
    scenario.daemons = std::move(*daemons);
    scenario.announcement = std::move(*announcement);
    scenario.settings = {{"camera", CAMERA_ID}};
    scenario.source_name = "Demo phone";
    scenario.shows = std::string("camera ") + CAMERA_ID + ", the phone found on the network";
    return scenario;
}

} // namespace

void Scenario::relay() {
    for (Simulator& simulator : simulators) {
        simulator.relay();
    }
}

// Each simulator is read one last time before it is stopped, so lines it had already printed are
// not lost. Names are joined in the order of starting, for example "phone-sim, usbmux-sim".
std::string Scenario::stop() {
    std::string names;
    for (Simulator& simulator : simulators) {
        simulator.relay();
        simulator.child.stop();
        names += (names.empty() ? "" : ", ") + simulator.name;
    }
    // Set only for --wifi. The announcement goes first, while the daemon that carries it is still
    // running. Resetting both also keeps a second call from naming the daemons again.
    if (daemons) {
        announcement.reset();
        daemons.reset();
        names += ", avahi-daemon, dbus-daemon";
    }
    return names;
}

// The first option that is set wins, in the order direct, send, wifi; with none of them the camera
// comes through the hub.
media_gen::Result<Scenario> start_scenario(const Options& options,
                                           const std::filesystem::path& folder,
                                           const std::string& capture_log,
                                           const std::atomic<bool>& stop) {
    if (options.direct) {
        return over_cable(options, folder, capture_log, stop);
    }
    if (options.send) {
        return from_obs(options, folder, capture_log, stop);
    }
    if (options.wifi) {
        return over_wifi(options, capture_log, stop);
    }
    return through_hub(options, capture_log, stop);
}

} // namespace obs_demo
