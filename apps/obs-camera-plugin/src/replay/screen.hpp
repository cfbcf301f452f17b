// The replay player's view of the source and of Orvanta: the decoder of the
// current clip's stream, the stage its pictures go to, and the connection on
// which Ready and Done go back.
#pragma once

#include "base/result.hpp"
#include "camera_protocol/wire.hpp"
#include "core/stage.hpp"
#include "decode/decoder.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace obs_camera_plugin::replay {

namespace wire = camera_protocol::wire;

class Screen {
  public:
    // Sends one message to Orvanta; an error means the connection is lost.
    using Tell = std::function<Result<void>(const wire::ViewerToHub&)>;

    // `name` starts every log line of the session ("Platform 3 replay").
    Screen(Stage& stage, std::string name, Tell tell)
        : stage_(stage), name_(std::move(name)), tell_(std::move(tell)) {}

    // Replaces the decoder with one for `config`; the decoder's error text.
    Result<void> open_decoder(const wire::StreamConfig& config);
    void close_decoder() { decoder_.reset(); }

    // Decodes one access unit; "no decoder" when no stream is configured.
    Result<std::optional<Picture>> decode(std::span<const std::uint8_t> access_unit);

    Result<void> tell(const wire::ViewerToHub& message) const { return tell_(message); }

    // "{name}: {text}" in the host's log.
    void log(int level, std::string_view text) const;

    Stage& stage() const { return stage_; }
    std::uint64_t now_us() const { return stage_.host().now_us(); }

  private:
    Stage& stage_;
    const std::string name_;
    const Tell tell_;
    std::optional<decode::Decoder> decoder_;
};

} // namespace obs_camera_plugin::replay
