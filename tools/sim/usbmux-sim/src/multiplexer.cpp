/*
 * Answers clients on a Unix socket as a USB multiplexer would. run starts a control thread that
 * feeds the bus, then accepts connections, each handed to serve, which reads one request after
 * another. A Listen keeps its connection for events until it ends; an accepted Connect turns it
 * into a relay to a local TCP port, while a refused one leaves it open for another request. These
 * threads share the bus and stopping_, which the loops look at about every 100 ms so that run can
 * finish.
 */
#include "multiplexer.hpp"

#include "control.hpp"
#include "framing.hpp"
#include "plist_text.hpp"
#include "relay.hpp"

#include "sim_common/connections.hpp"

#include "camera_protocol/usbmux.hpp"

#include <chrono>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace usbmux_sim {

namespace usbmux = camera_protocol::usbmux;
using camera_protocol::Socket;
using media_gen::failure;
using sim_common::Log;

namespace {

constexpr auto LOOK_EVERY = std::chrono::milliseconds(100);
// A request that has begun must be whole within this.
constexpr auto REQUEST_LIMIT = std::chrono::seconds(2);
constexpr auto PHONE_CONNECT_LIMIT = std::chrono::seconds(2);
constexpr auto PHONE_WRITE_LIMIT = std::chrono::seconds(2);

// Whether a listening client has closed its connection; anything it sends
// is read and dropped.
bool client_gone(Socket& socket) {
    pollfd waiting{socket.fd(), POLLIN, 0};
    // A zero wait only asks whether something is there, so listen is not held up between events.
    if (::poll(&waiting, 1, 0) <= 0) {
        return false;
    }
    std::uint8_t dropped[256];
    auto got = socket.read_some(dropped);
    return !got || *got == 0;
}

camera_protocol::IoResult<Socket> dial(const std::string& address) {
    auto addresses = camera_protocol::resolve(address);
    if (!addresses) {
        return camera_protocol::unexpected(std::move(addresses).error());
    }
    if (addresses->empty()) {
        return camera_protocol::unexpected(camera_protocol::io_error(
            camera_protocol::IoKind::invalid_input, "no address for " + address));
    }
    return Socket::connect_tcp(addresses->front(), PHONE_CONNECT_LIMIT);
}

std::string result_text(std::uint64_t number) {
    return "answered " + std::to_string(number);
}

} // namespace

// The bus is built from options_ and log_, since the parameters have been moved from by then; this
// relies on both members being declared before bus_.
Multiplexer::Multiplexer(Options options, Log log)
    : options_(std::move(options)), log_(std::move(log)),
      bus_(options_.phones, options_.refusals, log_) {}

Result<std::unique_ptr<Multiplexer>> Multiplexer::open(Options options, Log log) {
    // Kept on the heap because the threads started in run hold its address, and its atomic flag
    // cannot be moved.
    std::unique_ptr<Multiplexer> multiplexer(new Multiplexer(std::move(options), std::move(log)));
    if (const auto& commands = multiplexer->options_.commands) {
        if (*commands == "-") {
            // Standard input is not owned, so the reader never closes it.
            multiplexer->commands_.emplace(STDIN_FILENO, false);
        } else {
            auto lines = CommandLines::open(*commands);
            if (!lines) {
                return failure(std::move(lines).error());
            }
            multiplexer->commands_.emplace(std::move(lines).value());
        }
    }
    auto listener = camera_protocol::Listener::unix_path(multiplexer->options_.socket);
    if (!listener) {
        return failure("cannot listen on " + multiplexer->options_.socket + ": " +
                       listener.error().message);
    }
    multiplexer->listener_ = std::move(listener).value();
    return multiplexer;
}

// The command input moves into the control thread, so a second call would have none to read. The
// thread is joined when control goes out of scope, after serve_connections has returned, which is
// why it may refer to this object and to stop.
void Multiplexer::run(const std::atomic<bool>& stop) {
    // serve_connections sets stopping_ once it has stopped accepting, which
    // ends the control thread too.
    std::jthread control([this, &stop, commands = std::move(commands_)]() mutable {
        run_control(
            bus_, options_.timers, std::move(commands),
            [this, &stop] { return stop.load() || stopping_.load(); }, log_);
    });
    sim_common::ConnectionHandlers handlers;
    handlers.serve = [this](Socket socket, std::uint64_t number) {
        serve(std::move(socket), number);
    };
    handlers.turn_away = [this](Socket&) { log_("a connection over the limit, closed"); };
    sim_common::serve_connections(
        listener_, MAX_CONNECTIONS, [&stop] { return stop.load(); }, stopping_, handlers, log_);
}

bool Multiplexer::wait_for_client(const Socket& socket) const {
    while (!stopping_.load()) {
        pollfd waiting{socket.fd(), POLLIN, 0};
        // A client that closes also makes the socket readable, so true does not promise a request;
        // the read in serve finds the end. A timeout only leads to another look at stopping_.
        if (::poll(&waiting, 1, static_cast<int>(LOOK_EVERY.count())) > 0) {
            return true;
        }
    }
    return false;
}

void Multiplexer::serve(Socket socket, std::uint64_t number) {
    const Log log = [this, number](const std::string& line) {
        log_("connection " + std::to_string(number) + ": " + line);
    };
    // An idle client may stay connected as long as it likes between requests; the read timeout is
    // set only once something has arrived and so bounds a request already begun.
    while (wait_for_client(socket)) {
        (void)socket.set_read_timeout(REQUEST_LIMIT);
        auto message = usbmux::read(socket);
        if (!message) {
            log(message.error().kind == camera_protocol::IoKind::unexpected_end
                    ? "closed"
                    : "an unreadable request: " + message.error().message);
            return;
        }
        auto request = request_from(*message);
        if (!request) {
            log("a request without a MessageType; closed");
            return;
        }
        if (request->type == "Listen") {
            listen(socket, log);
            return;
        }
        // False from connect means that a refusal was delivered and no relay began, so the client
        // may send another request on the same connection.
        if (request->type == "Connect") {
            if (connect(socket, *request, log)) {
                return;
            }
            continue;
        }
        // An unknown type does not end the connection, unless the answer cannot be sent.
        log(request->type + ": " + result_text(RESULT_BAD_COMMAND));
        if (!send_document(socket, result_document(RESULT_BAD_COMMAND))) {
            return;
        }
    }
}

void Multiplexer::listen(Socket& socket, const Log& log) {
    log("Listen");
    // Subscribed before the answer goes out, so that no plugging is missed.
    auto listening = bus_.listen();
    if (auto sent = send_document(socket, result_document(RESULT_OK)); !sent) {
        log("answering failed: " + sent.error().message);
        return;
    }
    while (!stopping_.load()) {
        // The client is checked only when no event came within the wait; while events keep coming,
        // a closed connection shows up as a failed send instead. Each return destroys listening
        // and so ends the subscription.
        if (auto event = listening->next(LOOK_EVERY)) {
            if (event->kind == Event::Kind::hung_up) {
                log("hung up");
                return;
            }
            const std::string told =
                std::string(event->kind == Event::Kind::attached ? "Attached" : "Detached") +
                " device=" + std::to_string(event->device);
            if (auto sent = send_document(socket, event_document(*event)); !sent) {
                log("sending " + told + " failed: " + sent.error().message);
                return;
            }
            log("sent " + told);
        } else if (client_gone(socket)) {
            log("stopped listening");
            return;
        }
    }
}

// What can be refused is settled before RESULT_OK goes out, because from then on the connection
// carries the app's bytes and no further answer can be sent. The refusals return !answered(...): a
// delivered one gives false and keeps the connection in use, a failed send gives true and ends it.
bool Multiplexer::connect(Socket& socket, const Request& request, const Log& log) {
    // Whether the answer went out; a connection it could not go out on is used up.
    auto answered = [&](std::uint64_t number, const std::string& why) {
        log(result_text(number) + (why.empty() ? "" : ": " + why));
        return send_document(socket, result_document(number)).has_value();
    };
    // A missing PortNumber and one that connect_port does not accept both leave port empty and get
    // the same answer.
    std::optional<std::uint16_t> port = request.port ? connect_port(*request.port) : std::nullopt;
    if (!request.device || !port) {
        log("Connect without a DeviceID or a PortNumber");
        return !answered(RESULT_BAD_COMMAND, "");
    }
    const std::uint64_t device = *request.device;
    log("Connect device=" + std::to_string(device) + " port=" + std::to_string(*port) +
        " (PortNumber " + std::to_string(*request.port) + ")");
    auto destination = bus_.destination(device);
    if (const auto* refused = std::get_if<Bus::Refused>(&destination)) {
        return !answered(refused->result, refused->why);
    }
    const auto reachable = std::get<Bus::Reachable>(destination);
    if (*port != usbmux::CAMERA_PORT) {
        return !answered(RESULT_REFUSED, "the camera app takes connections on port " +
                                             std::to_string(usbmux::CAMERA_PORT));
    }
    const std::string app = "127.0.0.1:" + std::to_string(reachable.port);
    auto phone = dial(app);
    // Dialled before the client is answered, so that an app that is not running is reported as
    // refused rather than as a relay that ends at once.
    if (!phone) {
        return !answered(RESULT_REFUSED, "the camera app at " + app + ": " + phone.error().message);
    }
    (void)phone->set_nodelay(true);
    (void)phone->set_write_timeout(PHONE_WRITE_LIMIT);
    (void)socket.set_nodelay(true);
    if (!answered(RESULT_OK, "relaying to " + app)) {
        return true;
    }
    // Checks the plugging seen when the request was answered, not just whether the phone is
    // plugged in, so a quick unplug and plug between two looks still ends this relay.
    auto unplugged = [&] { return !bus_.still_plugged(device, reachable.plugging); };
    RelayEnd end = relay(socket, *phone, [&] { return stopping_.load() || unplugged(); });
    // The relay knows only that it was told to stop, so the reason is put in here; a simulator
    // that is stopping keeps the relay's own reason.
    if (!stopping_.load() && unplugged()) {
        end.why = "the phone was unplugged";
    }
    log("relay ended, " + end.why + " (" + std::to_string(end.to_phone) + " bytes to the phone, " +
        std::to_string(end.from_phone) + " from it)");
    return true;
}

} // namespace usbmux_sim
