/*
 * Turns a message into one line of log text: hub_message_text visits the variant, and overload
 * resolution picks the text function for the kind it holds. A kind added to the variant needs an
 * overload here, returning std::string like the others, as std::visit wants one result type.
 */
#include "hub_message_text.hpp"

namespace phone_sim {

namespace wire = camera_protocol::wire;

namespace {

std::string text(const wire::Pong& pong) {
    return "Pong seq=" + std::to_string(pong.seq);
}
std::string text(const wire::KeyFrameRequest&) {
    return "KeyFrameRequest";
}
std::string text(const wire::BitRate& rate) {
    return "BitRate bits_per_second=" + std::to_string(rate.bits_per_second);
}
std::string text(const wire::HubStats& stats) {
    return "HubStats frames=" + std::to_string(stats.frames) +
           " missing=" + std::to_string(stats.missing) +
           " signal=" + std::to_string(static_cast<int>(stats.signal));
}
std::string text(const wire::Control& control) {
    return "Control command=" + std::to_string(control.command.code);
}
std::string text(const wire::HubName& name) {
    return "HubName name=" + name.name;
}
std::string text(const wire::SoundWanted& sound) {
    return std::string("SoundWanted wanted=") + (sound.wanted ? "1" : "0");
}
// An unfamiliar tag is a kind like the others here, so it is logged with its number rather than
// treated as an error.
std::string text(const wire::Unknown& unknown) {
    return "a message with tag " + std::to_string(unknown.tag) + ", ignored";
}

} // namespace

std::string hub_message_text(const wire::HubMessage& message) {
    return std::visit([](const auto& kind) { return text(kind); }, message.kind);
}

} // namespace phone_sim
