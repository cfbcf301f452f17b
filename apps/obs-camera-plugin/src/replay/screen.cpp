/*
 * Owns the decoder of the current stream and passes compressed data to it, returning errors as
 * text, and writes the session's log lines through the stage's host.
 */
#include "replay/screen.hpp"

namespace obs_camera_plugin::replay {

Result<void> Screen::open_decoder(const wire::StreamConfig& config) {
    // The old decoder goes first, so after a failed create decode reports "no decoder" instead of
    // using the previous stream's.
    decoder_.reset();
    auto made = decode::Decoder::create(config);
    if (!made) {
        return camera_protocol::unexpected(std::move(made).error());
    }
    decoder_.emplace(std::move(made).value());
    return {};
}

Result<std::optional<Picture>> Screen::decode(std::span<const std::uint8_t> access_unit) {
    if (!decoder_) {
        return camera_protocol::unexpected(std::string("no decoder"));
    }
    return decoder_->decode(access_unit);
}

void Screen::log(int level, std::string_view text) const {
    std::string line = name_;
    line += ": ";
    line += text;
    stage_.host().log(level, line);
}

} // namespace obs_camera_plugin::replay
