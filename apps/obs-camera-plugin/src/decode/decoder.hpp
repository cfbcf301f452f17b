// Video and sound decoding of a camera stream: coded pictures (HEVC or H.264,
// length-prefixed NAL units) become Images read in place, AAC packets become
// interleaved float samples. Each platform supplies the definitions in its own
// directory (decode/libavcodec here); callers see only this interface.
#pragma once

#include "base/result.hpp"
#include "camera_protocol/expected.hpp"
#include "camera_protocol/wire_camera.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>

namespace obs_camera_plugin::decode {

namespace wire = camera_protocol::wire;

// The 8-bit 4:2:0 layouts a picture is handed out in.
enum class PixelFormat {
    nv12, // luma plane, then one plane of interleaved Cb/Cr
    i420, // luma plane, Cb plane, Cr plane
};

// A decoded picture's planes, in the decoder's own memory: valid only during
// the Image::with_planes call that hands them out.
struct Planes {
    PixelFormat format = PixelFormat::nv12;
    std::array<const std::uint8_t*, 3> data{}; // the last is null for NV12
    std::array<std::size_t, 3> strides{};      // bytes per row of each plane
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool full_range = false; // 0-255 rather than 16-235 luma

    std::size_t plane_count() const { return format == PixelFormat::nv12 ? 2 : 3; }
};

// One decoded picture. It holds a reference to the decoder's picture (no
// copy), may be moved to another thread and may outlive its Decoder.
class Image {
  public:
    struct Picture; // the platform's picture handle

    explicit Image(std::unique_ptr<Picture> picture);
    Image(Image&&) noexcept;
    Image& operator=(Image&&) noexcept;
    ~Image();

    // Calls f(const Planes&) with the picture's own planes when they are NV12
    // or I420; any other layout (10-bit, RGB, ...) is not handed out. Returns
    // whether f was called.
    template <class F> bool with_planes(F&& f) const {
        using Target = std::remove_reference_t<F>;
        return visit_planes(
            [](void* target, const Planes& planes) { (*static_cast<Target*>(target))(planes); },
            const_cast<std::remove_const_t<Target>*>(std::addressof(f)));
    }

  private:
    bool visit_planes(void (*call)(void* target, const Planes& planes), void* target) const;

    std::unique_ptr<Picture> picture_;
};

// A video decoder for one stream configuration, used by one thread.
class Decoder {
  public:
    struct Session; // the platform's decoder state

    // Phones' pictures fit well within this on either side.
    static constexpr std::uint32_t MAX_SIDE = 4096;

    // A decoder for the config's codec, made from its avcC or hvcC record.
    // Pictures of another size than the config's are refused as they decode.
    // Errors: "a picture of {W}x{H} is not played (at most 4096x4096)", "the
    // stream config was refused ({})", "no decoder for this stream ({})".
    static Result<Decoder> create(const wire::StreamConfig& config);

    Decoder(Decoder&&) noexcept;
    Decoder& operator=(Decoder&&) noexcept;
    ~Decoder();

    // Decodes one access unit (length-prefixed NAL units); the bytes are not
    // kept after the call. No picture is a normal result. After an error the
    // decoder stays usable; pictures resume at the next key frame. Errors:
    // "the sample could not be wrapped ({})", "decoding failed ({})".
    Result<std::optional<Image>> decode(std::span<const std::uint8_t> access_unit);

  private:
    explicit Decoder(std::unique_ptr<Session> session);

    std::unique_ptr<Session> session_;
};

// An AAC LC decoder for one stream configuration with sound, used by one
// thread.
class SoundDecoder {
  public:
    struct Session; // the platform's decoder state

    // Errors: "sound with {} channels is not played", "no AAC decoder
    // (avcodec_open2 {})".
    static Result<SoundDecoder> create(const wire::AacSound& config);

    SoundDecoder(SoundDecoder&&) noexcept;
    SoundDecoder& operator=(SoundDecoder&&) noexcept;
    ~SoundDecoder();

    // Decodes one raw AAC packet to channels x frames interleaved samples
    // (frames <= 1024), viewed in a buffer the decoder reuses: valid until the
    // next call. Errors: "AAC decoding failed ({})".
    Result<std::span<const float>> decode(std::span<const std::uint8_t> packet);

  private:
    explicit SoundDecoder(std::unique_ptr<Session> session);

    std::unique_ptr<Session> session_;
};

} // namespace obs_camera_plugin::decode
