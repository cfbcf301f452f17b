// Results of media generation: a value, or a lower-case text saying what failed.
#pragma once

#include "camera_protocol/expected.hpp"

#include <string>

namespace media_gen {

template <class T> using Result = camera_protocol::Expected<T, std::string>;

inline camera_protocol::Unexpected<std::string> failure(std::string text) {
    return camera_protocol::unexpected(std::move(text));
}

} // namespace media_gen
