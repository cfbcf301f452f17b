#include "ingest.hpp"

#include "ingest_events.hpp"
#include "ingest_plan.hpp"

#include "sim_common/close_frame.hpp"
#include "sim_common/message_writes.hpp"

#include "camera_protocol/clock.hpp"
#include "camera_protocol/message_reader.hpp"

#include <algorithm>
#include <optional>
#include <thread>
#include <variant>

namespace hub_sim {
namespace {

namespace ws = camera_protocol::ws;
namespace wire = camera_protocol::wire;
namespace message_reader = camera_protocol::message_reader;
using camera_protocol::now_us;

// The longest wait before the stop flag and the schedule are looked at again.
constexpr std::uint64_t LONGEST_WAIT_US = 100'000;
// How long a vanishing hub waits for the camera's next message to begin.
constexpr std::uint64_t VANISH_WAIT_US = 2'000'000;
// How much of that message it reads before it goes.
constexpr std::size_t VANISH_READ_BYTES = 4;

// A ping flood sends this many pings for each camera message it reads, each
// with a payload as large as a control frame allows.
constexpr std::size_t FLOOD_PINGS_PER_READ = 64;
constexpr std::size_t FLOOD_PING_BYTES = 125;

constexpr std::uint16_t CLOSE_PROTOCOL_ERROR = 1002;
constexpr std::uint16_t CLOSE_TOO_BIG = 1009;
constexpr std::uint16_t CLOSE_ID_TAKEN = 4002;

class IngestSession {
  public:
    IngestSession(camera_protocol::Socket& socket, std::uint64_t connection,
                  const IngestContext& context)
        : socket_(socket), connection_(connection), context_(context), start_us_(now_us()),
          planned_(plan_messages(context.options.ingest, start_us_)) {}
    ~IngestSession() { leave_relay(); }
    IngestSession(const IngestSession&) = delete;
    IngestSession& operator=(const IngestSession&) = delete;

    void run();

  private:
    // Why the connection ended, once it has.
    using End = std::optional<std::string>;

    void record(const IngestEvent& event);
    template <class Message> bool send(const Message& message, std::string text);
    bool send_close(std::uint16_t code, std::string_view reason);
    void leave_relay();

    End send_due(std::uint64_t now);
    End stall(std::uint64_t until_us);
    std::string vanish();
    std::string drop();
    End ping_flood(std::uint64_t until_us);
    End handle(message_reader::ReadOutcome& outcome);
    End handle_control(const message_reader::MessageView& message);
    End handle_camera_message(std::span<const std::uint8_t> payload);
    End greet(const wire::Hello& hello);

    camera_protocol::Socket& socket_;
    const std::uint64_t connection_;
    const IngestContext& context_;
    const std::uint64_t start_us_;
    std::vector<Planned> planned_;
    std::size_t next_planned_ = 0;
    bool stalled_ = false;
    bool vanished_ = false;
    bool flooded_ = false;
    bool said_hello_ = false;
    bool bad_logged_ = false;
    message_reader::Reader reader_;
    std::vector<std::uint8_t> encoded_;
    std::vector<std::uint8_t> scratch_;
    std::shared_ptr<RelayedCamera> camera_;
};

void IngestSession::record(const IngestEvent& event) {
    if (context_.ingest_log != nullptr) {
        context_.ingest_log->write(connection_, event);
    }
    // Frames and pongs would flood the hub's log; they are in the ingest log only.
    if (event.message == "frame" || event.message == "ws_pong" ||
        (event.message == "bad" && bad_logged_)) {
        return;
    }
    std::string line = "camera " + std::to_string(connection_) + ": " + event.message;
    if (!event.text.empty()) {
        line += " " + event.text;
    }
    if (event.message == "bad") {
        bad_logged_ = true;
        line += " (further ones are in the ingest log only)";
    }
    context_.log(line);
}

template <class Message> bool IngestSession::send(const Message& message, std::string text) {
    auto written = sim_common::write_encoded(socket_, message, std::nullopt, encoded_, scratch_);
    if (!written) {
        context_.log("camera " + std::to_string(connection_) +
                     ": sending failed: " + written.error().message);
        return false;
    }
    record(sent_event(std::move(text)));
    return true;
}

bool IngestSession::send_close(std::uint16_t code, std::string_view reason) {
    if (!sim_common::write_close(socket_, code, reason, std::nullopt, scratch_)) {
        return false;
    }
    std::string text = "close " + std::to_string(code);
    if (!reason.empty()) {
        text += " " + clean_camera_text(reason);
    }
    record(sent_event(std::move(text)));
    return true;
}

void IngestSession::leave_relay() {
    if (camera_) {
        context_.relay.leave(camera_);
        camera_.reset();
    }
}

IngestSession::End IngestSession::send_due(std::uint64_t now) {
    for (; next_planned_ < planned_.size() && planned_[next_planned_].at_us <= now;
         ++next_planned_) {
        const bool sent =
            std::visit([this](const auto& message) { return send(message, sent_text(message)); },
                       planned_[next_planned_].message);
        if (!sent) {
            return "sending failed";
        }
    }
    return std::nullopt;
}

IngestSession::End IngestSession::stall(std::uint64_t until_us) {
    context_.log("camera " + std::to_string(connection_) + ": not reading until " +
                 std::to_string(until_us) + " us");
    for (std::uint64_t now = now_us(); now < until_us; now = now_us()) {
        if (context_.stopping.load()) {
            return std::nullopt; // the main loop closes
        }
        if (End end = send_due(now)) {
            return end;
        }
        std::uint64_t wait = std::min(until_us - now, LONGEST_WAIT_US);
        if (next_planned_ < planned_.size()) {
            const std::uint64_t due = planned_[next_planned_].at_us;
            wait = std::min(wait, due > now ? due - now : 0);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(wait));
    }
    context_.log("camera " + std::to_string(connection_) + ": reading again");
    return std::nullopt;
}

std::string IngestSession::vanish() {
    // Waits for the next message to begin, so that the camera is cut off in
    // the middle of it.
    const std::uint64_t deadline = now_us() + VANISH_WAIT_US;
    std::size_t read = 0;
    for (std::uint64_t now = now_us(); now < deadline && !context_.stopping.load();
         now = now_us()) {
        auto ready = message_reader::readable(socket_, std::min(deadline - now, LONGEST_WAIT_US));
        if (ready && *ready) {
            std::uint8_t first[VANISH_READ_BYTES];
            auto got = socket_.read_some(first);
            read = got ? *got : 0;
            break;
        }
    }
    socket_.shutdown_both();
    return "the hub vanished after reading " + std::to_string(read) +
           " bytes of a message, without a close frame";
}

std::string IngestSession::drop() {
    socket_.shutdown_both();
    return "the hub dropped the connection as asked";
}

IngestSession::End IngestSession::ping_flood(std::uint64_t until_us) {
    context_.log("camera " + std::to_string(connection_) + ": a ping flood until " +
                 std::to_string(until_us) + " us");
    std::uint64_t sent = 0;
    std::vector<std::uint8_t> payload(FLOOD_PING_BYTES, '-');
    End end;
    while (!end && now_us() < until_us && !context_.stopping.load()) {
        for (std::size_t i = 0; i < FLOOD_PINGS_PER_READ; ++i, ++sent) {
            const std::string number = std::to_string(sent);
            std::fill(payload.begin(), payload.end(), '-');
            std::copy(number.begin(), number.end(), payload.begin());
            const ws::Bytes parts[] = {payload};
            if (!ws::write_message(socket_, ws::opcode::ping, parts, std::nullopt, scratch_)) {
                end = "sending failed";
                break;
            }
        }
        if (!end) {
            message_reader::ReadOutcome outcome = reader_.next(socket_, 0);
            end = handle(outcome);
        }
    }
    record(sent_event("ws_ping_flood " + std::to_string(sent)));
    return end;
}

IngestSession::End IngestSession::greet(const wire::Hello& hello) {
    if (said_hello_) {
        context_.log("camera " + std::to_string(connection_) + ": a second Hello is ignored");
        return std::nullopt;
    }
    said_hello_ = true;
    if (const auto& refusal = context_.options.ingest.refuse) {
        if (send_close(refusal->code, refusal->reason)) {
            sim_common::await_close_answer(reader_, socket_, sim_common::CLOSE_ANSWER_WAIT_US);
        }
        return "refused as asked";
    }
    if (hello.id.empty()) {
        context_.log("camera " + std::to_string(connection_) +
                     ": has no id, so it is not listed and cannot be watched");
        return std::nullopt;
    }
    auto joined = context_.relay.join(hello.id, wire::camera_name(hello.name).value_or(hello.id));
    if (const auto* refused = std::get_if<std::string>(&joined)) {
        if (send_close(CLOSE_ID_TAKEN, *refused)) {
            sim_common::await_close_answer(reader_, socket_, sim_common::CLOSE_ANSWER_WAIT_US);
        }
        return "refused: " + *refused;
    }
    camera_ = std::get<std::shared_ptr<RelayedCamera>>(std::move(joined));
    return std::nullopt;
}

IngestSession::End IngestSession::handle_camera_message(std::span<const std::uint8_t> payload) {
    auto decoded = wire::CameraMessage::decode(payload);
    if (!decoded) {
        record(describe_bad_message(decoded.error(), payload.size()));
        return std::nullopt;
    }
    record(describe_camera_message(*decoded, payload));
    if (const auto* hello = decoded->get_if<wire::Hello>()) {
        return greet(*hello);
    }
    if (const auto* ping = decoded->get_if<wire::Ping>()) {
        if (!send(wire::Pong{ping->seq, ping->camera_us, now_us()},
                  "pong " + std::to_string(ping->seq))) {
            return "sending failed";
        }
        return std::nullopt;
    }
    if (!camera_) {
        return std::nullopt;
    }
    if (decoded->get_if<wire::StreamConfig>() != nullptr) {
        camera_->config(payload);
    } else if (const auto* frame = decoded->get_if<wire::Frame>()) {
        camera_->frame(payload, frame->track, frame->key_frame);
    } else if (const auto* name = decoded->get_if<wire::Name>()) {
        if (auto shown = wire::camera_name(name->name)) {
            camera_->rename(*shown);
        }
    }
    return std::nullopt;
}

IngestSession::End IngestSession::handle_control(const message_reader::MessageView& message) {
    if (message.opcode == ws::opcode::ping) {
        IngestEvent event = text_event("ws_ping", "");
        event.bytes = message.payload.size();
        record(event);
        const ws::Bytes parts[] = {message.payload};
        if (!ws::write_message(socket_, ws::opcode::pong, parts, std::nullopt, scratch_)) {
            return "sending failed";
        }
        record(sent_event("ws_pong"));
        return std::nullopt;
    }
    if (message.opcode == ws::opcode::pong) {
        // The number the flood's ping began with.
        std::string number;
        for (std::uint8_t byte : message.payload) {
            if (byte < '0' || byte > '9' || number.size() >= 20) {
                break;
            }
            number.push_back(static_cast<char>(byte));
        }
        IngestEvent event = text_event("ws_pong", number);
        event.bytes = message.payload.size();
        record(event);
        return std::nullopt;
    }
    if (message.opcode == ws::opcode::close) {
        const sim_common::CloseFrame close = sim_common::read_close(message.payload);
        IngestEvent event = text_event("close", clean_camera_text(sim_common::close_text(close)));
        event.bytes = message.payload.size();
        record(event);
        // Echoes the camera's code to complete the closing handshake.
        if (close.code) {
            send_close(*close.code, "");
        } else {
            const ws::Bytes none[] = {ws::Bytes{}};
            if (ws::write_message(socket_, ws::opcode::close, none, std::nullopt, scratch_)) {
                record(sent_event("close"));
            }
        }
        return "the camera closed";
    }
    return std::nullopt; // an opcode of no use here
}

IngestSession::End IngestSession::handle(message_reader::ReadOutcome& outcome) {
    if (auto* message = std::get_if<message_reader::MessageView>(&outcome)) {
        if (message->opcode == ws::opcode::binary) {
            return handle_camera_message(message->payload);
        }
        if (message->opcode == ws::opcode::text) {
            record(
                describe_bad_message(wire::WireError("a text message"), message->payload.size()));
            return std::nullopt;
        }
        return handle_control(*message);
    }
    if (std::holds_alternative<message_reader::NothingYet>(outcome)) {
        return std::nullopt;
    }
    if (std::holds_alternative<message_reader::Ended>(outcome)) {
        return "the camera left without a close frame";
    }
    if (std::holds_alternative<message_reader::TooLong>(outcome)) {
        send_close(CLOSE_TOO_BIG, "a message is longer than 8 MiB");
        return "a message was longer than 8 MiB";
    }
    if (const auto* malformed = std::get_if<message_reader::Malformed>(&outcome)) {
        send_close(CLOSE_PROTOCOL_ERROR, "malformed frames");
        return "malformed frames: " + malformed->error.message;
    }
    return "reading failed: " + std::get<message_reader::IoFailure>(outcome).text;
}

void IngestSession::run() {
    record(text_event("connected", ""));
    const IngestSetup& setup = context_.options.ingest;
    const std::optional<std::uint64_t> stall_at =
        setup.stall ? std::optional(start_us_ + seconds_to_us(setup.stall->at_seconds))
                    : std::nullopt;
    const std::optional<std::uint64_t> vanish_at =
        setup.vanish_at && context_.may_vanish
            ? std::optional(start_us_ + seconds_to_us(*setup.vanish_at))
            : std::nullopt;
    const std::optional<std::uint64_t> drop_at =
        setup.drop_at ? std::optional(start_us_ + seconds_to_us(*setup.drop_at)) : std::nullopt;
    const std::optional<std::uint64_t> flood_at =
        setup.ping_flood ? std::optional(start_us_ + seconds_to_us(setup.ping_flood->at_seconds))
                         : std::nullopt;
    End end;
    while (!end) {
        std::uint64_t now = now_us();
        if (context_.stopping.load()) {
            send_close(sim_common::CLOSE_GOING_AWAY, "hub-sim is stopping");
            sim_common::await_close_answer(reader_, socket_, sim_common::CLOSE_ANSWER_WAIT_US);
            end = "hub-sim stopped";
            break;
        }
        if ((end = send_due(now))) {
            break;
        }
        if (camera_ && camera_->take_key_frame_wish() &&
            !send(wire::KeyFrameRequest{}, sent_text(wire::KeyFrameRequest{}))) {
            end = "sending failed";
            break;
        }
        if (vanish_at && !vanished_ && now >= *vanish_at) {
            vanished_ = true;
            end = vanish();
            break;
        }
        if (drop_at && now >= *drop_at) {
            end = drop();
            break;
        }
        if (flood_at && !flooded_ && now >= *flood_at) {
            flooded_ = true;
            end = ping_flood(*flood_at + seconds_to_us(setup.ping_flood->for_seconds));
            continue;
        }
        if (stall_at && !stalled_ && now >= *stall_at) {
            stalled_ = true;
            end = stall(*stall_at + seconds_to_us(setup.stall->for_seconds));
            continue;
        }
        std::uint64_t wait = LONGEST_WAIT_US;
        for (std::optional<std::uint64_t> at :
             {next_planned_ < planned_.size() ? std::optional(planned_[next_planned_].at_us)
                                              : std::nullopt,
              stalled_ ? std::nullopt : stall_at, vanished_ ? std::nullopt : vanish_at, drop_at,
              flooded_ ? std::nullopt : flood_at}) {
            if (at) {
                wait = std::min(wait, *at > now ? *at - now : 0);
            }
        }
        message_reader::ReadOutcome outcome = reader_.next(socket_, wait);
        end = handle(outcome);
    }
    // The listing drops the camera before the log says it is gone.
    leave_relay();
    record(text_event("gone", *end));
}

} // namespace

void run_ingest(camera_protocol::Socket& socket, std::uint64_t connection,
                const IngestContext& context) {
    IngestSession session(socket, connection, context);
    session.run();
}

} // namespace hub_sim
