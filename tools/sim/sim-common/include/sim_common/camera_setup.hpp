// A synthetic camera as a simulator's command line describes it.
#pragma once

#include "sim_common/option_values.hpp"

#include "media_gen/video_encoder.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace sim_common {

struct CameraSetup {
    std::string id;
    std::string name;
    media_gen::VideoCodec codec = media_gen::VideoCodec::h264;
    std::uint16_t width = 640;
    std::uint16_t height = 360;
    std::uint16_t fps = 30;
    std::uint32_t bit_rate = 1'500'000;
    std::uint32_t keyint = 0; // 0: one second of pictures
    bool sound = false;
    std::uint8_t channels = 2;
    // One picture a second is a white flash, and the sound (when on) is
    // silent but for a tone burst that starts with each flash picture.
    bool flash = false;
};

// A program's own camera fields: reads the field into its record and says
// true, or says false for a key it does not know.
using ExtraCameraField = std::function<Result<bool>(const Field& field)>;

// "id=cam1,name=\"Platform A, main\",codec=h264,size=640x360,fps=30,
// bitrate=1500000,keyint=30,sound=1,channels=2,flash=1"; only the id is required. The
// name defaults to the id, the key-frame interval to one second of pictures.
Result<CameraSetup> parse_camera(std::string_view text, const ExtraCameraField& extra = {});

// The --camera lines of a usage text; `more` describes the extra fields.
std::string camera_usage(std::string_view more = {});

} // namespace sim_common
