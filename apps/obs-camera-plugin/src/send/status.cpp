/*
 * Turns a snapshot of facts into one status line by testing them in order of precedence and
 * returning at the first match. The session's progress is looked at in detail only when nothing
 * blocks sending and the session runs; text that came from the hub goes through one_line_peer_text
 * first.
 */
#include "send/status.hpp"

#include "camera_protocol/peer_text.hpp"

namespace obs_camera_plugin::send {
namespace {

using camera_protocol::one_line_peer_text;
using camera_protocol::peer_text_max_characters;

std::string while_running(const StatusFacts& facts) {
    const Progress& progress = facts.progress;
    if (progress.error) {
        // The hub wrote it; it must not break or flood the status line.
        return one_line_peer_text(*progress.error);
    }
    if (const auto* connected = std::get_if<HubConnected>(&progress.hub)) {
        // An empty name counts like a missing one, or the line would read "Sending to " with
        // nothing after it.
        if (connected->name && !connected->name->empty()) {
            return "Sending to " + one_line_peer_text(*connected->name);
        }
        return "Sending to Brannovale";
    }
    if (facts.hub_text_empty) {
        return "Brannovale isn't open on this computer";
    }
    return "Orvanta isn't answering";
}

} // namespace

std::string status(const StatusFacts& facts) {
    if (facts.disabled) {
        return "Off";
    }
    if (!facts.active) {
        return "Already sending from this source";
    }
    if (facts.no_gl) {
        return "Sending needs OBS's OpenGL renderer";
    }
    if (facts.progress.failed || facts.picture_failed) {
        return "This computer can't send video to Brannovale";
    }
    if (facts.progress.running) {
        return while_running(facts);
    }
    return "No picture from this source";
}

} // namespace obs_camera_plugin::send
