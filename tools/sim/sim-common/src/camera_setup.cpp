/*
 * Reads a camera from a "key=value,..." text. parse_camera splits the text into fields, offers
 * each to set_field and then, if the key is not a common one, to the caller's own handler.
 * Defaults that depend on other fields are filled in after the last field, so the order of the
 * fields does not matter. A key given twice keeps its last value.
 */
#include "sim_common/camera_setup.hpp"

namespace sim_common {
namespace {

// Splits at the first "x": "640x360" gives 640 and 360. A second "x" stays in the height text,
// where the number check refuses it. The width is stored before the height is read, so a failure
// can leave the camera half changed; parse_camera then drops the whole camera.
Result<bool> set_size(CameraSetup& camera, std::string_view text) {
    auto x = text.find('x');
    if (x == std::string_view::npos) {
        return failure("size must be WIDTHxHEIGHT, not \"" + std::string(text) + "\"");
    }
    auto width =
        store(camera.width, number<std::uint16_t>("the width", text.substr(0, x), 16, 4096));
    if (!width) {
        return width;
    }
    auto height =
        store(camera.height, number<std::uint16_t>("the height", text.substr(x + 1), 16, 4096));
    if (!height) {
        return height;
    }
    // Checked only once both numbers are in range, so "641x360" passes the range checks and fails
    // here.
    if (camera.width % 2 != 0 || camera.height % 2 != 0) {
        return failure("a picture size must be even");
    }
    return true;
}

Result<bool> set_codec(CameraSetup& camera, const std::string& value) {
    if (value == "h264") {
        camera.codec = media_gen::VideoCodec::h264;
    } else if (value == "hevc") {
        camera.codec = media_gen::VideoCodec::hevc;
    } else {
        return failure("codec must be h264 or hevc, not \"" + value + "\"");
    }
    return true;
}

// Reads one of the common fields; false for a key that is not one of them.
Result<bool> set_field(CameraSetup& camera, const Field& field) {
    // Three outcomes reach parse_camera: true for a stored field, false for a key unknown here,
    // and a failure for a known key with a bad value.
    const std::string& key = field.key;
    const std::string& value = field.value;
    if (key == "id") {
        camera.id = value;
    } else if (key == "name") {
        camera.name = value;
    } else if (key == "codec") {
        return set_codec(camera, value);
    } else if (key == "size") {
        return set_size(camera, value);
    } else if (key == "fps") {
        return store(camera.fps, number<std::uint16_t>("fps", value, 1, 240));
    } else if (key == "bitrate") {
        return store(camera.bit_rate, number<std::uint32_t>("bitrate", value, 10'000, 200'000'000));
    } else if (key == "keyint") {
        return store(camera.keyint, number<std::uint32_t>("keyint", value, 1, 10'000));
    } else if (key == "sound") {
        return store(camera.sound, flag("sound", value));
    } else if (key == "flash") {
        return store(camera.flash, flag("flash", value));
    } else if (key == "channels") {
        return store(camera.channels, number<std::uint8_t>("channels", value, 1, 2));
    } else {
        return false;
    }
    return true;
}

} // namespace

Result<CameraSetup> parse_camera(std::string_view text, const ExtraCameraField& extra) {
    auto fields = split_fields(text);
    if (!fields) {
        return failure("camera \"" + std::string(text) + "\": " + fields.error());
    }
    CameraSetup camera;
    bool named = false;
    for (const Field& field : *fields) {
        auto known = set_field(camera, field);
        // The extra handler sees only keys that set_field does not know, so it cannot take over a
        // common key or hide a bad value in one. It may be empty, and then such a key is an error.
        if (known && !*known && extra) {
            known = extra(field);
        }
        if (!known) {
            return failure(std::move(known).error());
        }
        if (!*known) {
            return failure("unknown camera field \"" + field.key + "\"");
        }
        // Remembers that the key was there, not what it held, so an explicit "name=" keeps an
        // empty name instead of getting the id.
        named = named || field.key == "name";
    }
    // Catches both a missing id and an empty "id=".
    if (camera.id.empty()) {
        return failure("a camera needs an id");
    }
    if (!named) {
        camera.name = camera.id;
    }
    // The keyint field accepts 1 and up, so 0 can only mean that it was not given. Waiting until
    // here lets "fps=60" set the interval to 60 wherever it stands in the text.
    if (camera.keyint == 0) {
        camera.keyint = camera.fps;
    }
    return camera;
}

std::string camera_usage(std::string_view more) {
    std::string usage =
        R"(                              id=ID (required), name=TEXT (default the id),
                              codec=h264|hevc, size=WxH (640x360), fps=N (30),
                              bitrate=BPS (1500000), keyint=N (fps), sound=0|1 (0),
                              channels=1|2 (2), flash=0|1 (0: a white picture
                              a second, the sound's tone bursts starting with it))";
    if (!more.empty()) {
        // The caller's extra fields carry on the same list, so `more` needs no leading comma and
        // no line end.
        usage.append(", ").append(more);
    }
    return usage + "\n";
}

} // namespace sim_common
