/*
 * Gives the tests a quick way to a streaming phone and to comparable results. Options are built as
 * command-line text and go through the program's own parser, so tests exercise the same option
 * handling. A connection is dialled and admitted in one step, and decoded messages become short
 * texts that can be compared as lists.
 */
#include "phone_fixture.hpp"

namespace phone_sim::testing {

namespace wire = camera_protocol::wire;

Options phone_options(const std::vector<std::string>& more, std::string_view camera) {
    std::vector<std::string> arguments = {"--port", "0",        "--loop-seconds",
                                          "1",      "--camera", std::string(camera)};
    arguments.insert(arguments.end(), more.begin(), more.end());
    auto options = parse_options(arguments);
    if (!options) {
        // Records a failure without ending the test, so the caller goes on with default options.
        ADD_FAILURE() << options.error();
        return {};
    }
    return std::move(options).value();
}

media_gen::Result<PluginSide> admitted(std::uint16_t port) {
    auto plugin = PluginSide::dial(port);
    if (!plugin) {
        return plugin;
    }
    if (auto answered = plugin->admit(); !answered) {
        // admit() fails with an IoError, while this result carries plain text, so only the message
        // is passed on.
        return media_gen::failure(answered.error().message);
    }
    return plugin;
}

std::string event(const wire::CameraMessage& message) {
    if (const auto* hello = message.get_if<wire::Hello>()) {
        return "hello " + std::to_string(hello->version) + " " + hello->id + " " + hello->kind +
               " " + hello->name;
    }
    if (const auto* controls = message.get_if<wire::Controls>()) {
        return "controls " + std::to_string(controls->control_byte);
    }
    if (const auto* config = message.get_if<wire::StreamConfig>()) {
        return "config " + std::to_string(config->epoch) + " " + std::to_string(config->width) +
               "x" + std::to_string(config->height) + (config->sound ? " aac" : "");
    }
    if (const auto* frame = message.get_if<wire::Frame>()) {
        // The key suffix follows the frame's flag on either track.
        return (frame->track == wire::Track::video ? "video " : "sound ") +
               std::to_string(frame->seq) + (frame->key_frame ? " key" : "");
    }
    if (const auto* ping = message.get_if<wire::Ping>()) {
        return "ping " + std::to_string(ping->seq);
    }
    return "other";
}

std::vector<std::string> events(PluginSide& plugin, std::size_t count) {
    std::vector<std::string> seen;
    while (seen.size() < count) {
        auto message = plugin.next_camera_message();
        if (!message) {
            // The error text takes an event's place, so a comparison with the expected list shows
            // why reading stopped.
            seen.push_back(message.error());
            break;
        }
        // Pings do not count towards `count`: for three events, "video 0", a Ping, "video 1" and
        // "video 2" take four reads.
        if (!message->get_if<wire::Ping>()) {
            seen.push_back(event(*message));
        }
    }
    return seen;
}

} // namespace phone_sim::testing
