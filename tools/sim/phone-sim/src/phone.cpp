/*
 * Prepares a synthetic camera, listens on loopback and plays the phone on each connection. open
 * does the slow and fallible work, run hands accepted sockets to serve, and serve asks to stream
 * and, once admitted, passes the socket to run_session. Connections share the encoded media, the
 * capture log and two atomic flags, so the Phone must outlive them all.
 */
#include "phone.hpp"

#include "faults.hpp"
#include "session.hpp"
#include "upgrade.hpp"

#include "sim_common/connections.hpp"

#include "camera_protocol/clock.hpp"

namespace phone_sim {

namespace ws = camera_protocol::ws;
using camera_protocol::Socket;
using media_gen::failure;

namespace {

// Holds the connection without a word until the plug-in ends it or phone-sim
// stops; what the plug-in sends meanwhile is dropped.
void stay_mute(Socket& socket, const std::atomic<bool>& stopping, const sim_common::Log& log) {
    log("taken without asking to stream");
    hold_mute(socket, stopping, log);
}

} // namespace

Result<std::unique_ptr<Phone>> Phone::open(Options options, sim_common::Log log) {
    // The constructor is private, so make_unique could not call it.
    std::unique_ptr<Phone> phone(new Phone(std::move(options), std::move(log)));
    auto media = sim_common::encode_camera_media(phone->options_.camera,
                                                 phone->options_.loop_seconds, phone->log_);
    if (!media) {
        return failure(std::move(media).error());
    }
    phone->media_ = std::move(media).value();
    auto capture_log = sim_common::CaptureLog::create_if_named(phone->options_.capture_log);
    if (!capture_log) {
        return failure(std::move(capture_log).error());
    }
    phone->capture_log_ = std::move(capture_log).value();
    // Listening comes last, so the port opens when the media and the log are ready, and a failure
    // in either leaves no port behind.
    auto listener = sim_common::listen_on_loopback(phone->options_.port);
    if (!listener) {
        return failure(std::move(listener).error());
    }
    phone->listener_ = std::move(listener).value();
    return phone;
}

void Phone::run(const std::atomic<bool>& stop) {
    sim_common::ConnectionHandlers handlers;
    handlers.serve = [this](Socket socket, std::uint64_t number) {
        serve(std::move(socket), number);
    };
    handlers.turn_away = [this](Socket&) { log_("a connection over the limit, closed"); };
    // The caller's stop flag is read through the lambda; stopping_ is the phone's own flag, which
    // the connections watch.
    sim_common::serve_connections(
        listener_, MAX_CONNECTIONS, [&stop] { return stop.load(); }, stopping_, handlers, log_);
}

void Phone::serve(Socket socket, std::uint64_t number) {
    const sim_common::Log log = [this, number](const std::string& line) {
        log_("connection " + std::to_string(number) + ": " + line);
    };
    (void)socket.set_nodelay(true);
    log("opened");
    if (!options_.send_request) {
        stay_mute(socket, stopping_, log);
        return;
    }
    // port() is the port really bound, which differs from options_.port when that is 0.
    auto answer = ask_to_stream(socket, "127.0.0.1:" + std::to_string(port()),
                                identity_headers(options_), camera_protocol::now_us());
    if (!answer) {
        log("no answer to the upgrade request: " + answer.error().message);
        return;
    }
    if (const auto* refused = std::get_if<Refused>(&*answer)) {
        log("answer: " + refused->status_line);
        // The "answer: " line is logged for refusals and admissions alike, so a reader can look
        // for one pattern; this second line tells them apart.
        log("refused: " + refused->status_line);
        return;
    }
    // Refused has already returned, so this get cannot throw; the reference points into answer,
    // which lives until the session is over.
    const auto& admitted = std::get<Admitted>(*answer);
    log("answer: " + admitted.status_line);
    const ws::HubIdentity& hub = admitted.hub;
    if (hub.obs) {
        log("admitted by " + hub.obs->name + " (" + hub.obs->id + ")");
    } else {
        log("admitted by an answer without the OBS's identity");
    }
    // vanished_ is shared between connections, so that the mid-frame fault plays on one of them
    // and later ones stream as usual.
    SessionContext context{options_, media_, capture_log_.get(), stopping_, vanished_};
    run_session(socket, number, context, log);
    log("gone");
}

} // namespace phone_sim
