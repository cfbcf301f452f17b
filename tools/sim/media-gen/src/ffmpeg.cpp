/*
 * Formats libavcodec failures: "no encoder" with -22 gives "no encoder (-22)".
 */
#include "media_gen/ffmpeg.hpp"

namespace media_gen {

std::string av_failure(std::string_view what, int status) {
    return std::string(what) + " (" + std::to_string(status) + ")";
}

} // namespace media_gen
