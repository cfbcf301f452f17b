/*
 * Turns camera messages into bytes and back. The first byte is the message type: decode uses it to
 * choose a decoder, and encode visits the variant to reach the matching overload, which appends to
 * the caller's buffer. Decoders check the length before they read and return an error for short
 * input. A frame takes all bytes behind its head as data, while the other decoders ignore extra
 * bytes. The offsets in a decoder and the order of writes in its encoder describe one layout, so
 * they have to change together.
 */
#include "camera_protocol/wire_camera.hpp"
#include "camera_protocol/utf8.hpp"

#include "wire_bytes.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ostream>

namespace camera_protocol::wire {

using namespace bytes;

namespace {

// A broken precondition of an encoder: a programming error, checked in every build.
void require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "camera_protocol::wire: %s\n", what);
        std::abort();
    }
}

bool is_continuation(char c) {
    return (static_cast<std::uint8_t>(c) & 0xC0) == 0x80;
}

// The code point of the well-formed UTF-8 sequence of exactly `text` (1-4
// bytes), or none.
std::optional<char32_t> code_point(std::string_view text) {
    auto lead = static_cast<std::uint8_t>(text[0]);
    // The lead byte only suggests a length; is_utf8 then rejects leads that cannot start a
    // character, such as 0x80 or 0xFF. The text must not be empty.
    std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (len != text.size() || !is_utf8(text)) {
        return std::nullopt;
    }
    // The mask keeps the payload bits of the lead: for three bytes it is 0x3F >> 2 = 0x0F, so E2
    // 80 83 gives 0x2003.
    char32_t value = len == 1 ? lead : lead & (0x3F >> (len - 1));
    for (std::size_t i = 1; i < len; ++i) {
        value = value << 6 | (static_cast<std::uint8_t>(text[i]) & 0x3F);
    }
    return value;
}

// Unicode's White_Space property.
bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Length of the character starting at text[0] (1 for a stray byte).
std::size_t char_len(std::string_view text) {
    std::size_t len = 1;
    while (len < text.size() && len < 4 && is_continuation(text[len])) {
        ++len;
    }
    return len;
}

std::string_view trim_start(std::string_view text) {
    while (!text.empty()) {
        std::size_t len = char_len(text);
        auto c = code_point(text.substr(0, len));
        // Malformed bytes have no code point and count as text, so trimming stops at them.
        if (!c || !is_space(*c)) {
            break;
        }
        text.remove_prefix(len);
    }
    return text;
}

std::string_view trim_end(std::string_view text) {
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        // Steps back over at most three continuation bytes to the lead of the last character.
        while (start > 0 && text.size() - start < 4 && is_continuation(text[start])) {
            --start;
        }
        auto c = code_point(text.substr(start));
        if (!c || !is_space(*c)) {
            break;
        }
        text.remove_suffix(text.size() - start);
    }
    return text;
}

WireResult<CameraMessage> fail(WireError error) {
    return unexpected(error);
}

WireResult<CameraMessage> decode_hello(Bytes b) {
    if (b.size() < 3) {
        return fail(TRUNCATED);
    }
    Hello hello;
    // Read before the texts, because the version decides how strictly they are treated.
    hello.version = u16(b, 1);
    Reader reader{b, 3};
    for (std::string* text : {&hello.id, &hello.kind, &hello.name}) {
        auto read = Reader::str8(reader);
        if (!read) {
            // In our own version a bad text is an error. For another version the message still
            // decodes, so the caller can see which version the peer speaks.
            if (hello.version == PROTOCOL_VERSION) {
                return fail(read.error());
            }
            break; // another version: this text and the ones after it stay empty
        }
        *text = std::move(*read);
    }
    return CameraMessage{std::move(hello)};
}

WireResult<CameraMessage> decode_stream_config(Bytes b) {
    if (b.size() < 6) {
        return fail(TRUNCATED);
    }
    // Judged as soon as its byte is present, before the rest of the head is required: a ten-byte
    // message with codec 3 is reported as an unknown codec, not as truncated.
    if (b[5] != 1 && b[5] != 2) {
        return fail(UNKNOWN_VIDEO_CODEC);
    }
    if (b.size() < 16) {
        return fail(TRUNCATED);
    }
    std::size_t record_length = u32(b, 12);
    // The sound codec byte sits right behind the record: a 10-byte record ends at 26, so at least
    // 27 bytes are needed.
    std::size_t end = 16 + record_length;
    if (b.size() < end + 1) {
        return fail(TRUNCATED);
    }
    std::uint8_t sound_codec = b[end];
    if (sound_codec > 1) {
        return fail(UNKNOWN_AUDIO_CODEC);
    }
    std::optional<AacSound> sound;
    if (sound_codec == 1) {
        // Counted from the sound codec byte: 1 for it, 4 for the rate, 1 for the channels and 2
        // for the length make 8, and the config starts there.
        if (b.size() < end + 8) { // sample rate, channels and the config's length
            return fail(TRUNCATED);
        }
        std::size_t config_length = u16(b, end + 6);
        if (b.size() < end + 8 + config_length) {
            return fail(TRUNCATED);
        }
        auto config = b.subspan(end + 8, config_length);
        sound = AacSound{.sample_rate = u32(b, end + 1),
                         .channels = b[end + 5],
                         .config = {config.begin(), config.end()}};
    }
    // The record and the sound config are copied, so the result does not depend on the received
    // bytes.
    auto record = b.subspan(16, record_length);
    return CameraMessage{StreamConfig{.epoch = u32(b, 1),
                                      .codec = static_cast<VideoCodec>(b[5]),
                                      .width = u16(b, 6),
                                      .height = u16(b, 8),
                                      .fps = u16(b, 10),
                                      .record = {record.begin(), record.end()},
                                      .sound = std::move(sound)}};
}

WireResult<CameraMessage> decode_frame(Bytes b) {
    if (b.size() < 6) {
        return fail(TRUNCATED);
    }
    if (b[5] > 1) {
        return fail(UNKNOWN_TRACK);
    }
    if (b.size() < FRAME_HEAD_LEN) {
        return fail(TRUNCATED);
    }
    // The data is a view into the received bytes, not a copy, so they must stay in place as long
    // as the frame is used. Only the lowest bit of the flags byte is read, and a message that ends
    // with the head gives empty data.
    return CameraMessage{Frame{.epoch = u32(b, 1),
                               .track = static_cast<Track>(b[5]),
                               .key_frame = (b[6] & 1) != 0,
                               .seq = u32(b, 7),
                               .capture_us = u64(b, 11),
                               .submitted_us = u64(b, 19),
                               .duration_us = u32(b, 27),
                               .data = b.subspan(FRAME_HEAD_LEN)}};
}

WireResult<CameraMessage> decode_stats(Bytes b) {
    // The type, three single bytes, one 16-bit and five 32-bit fields: 1 + 3 + 2 + 20 = 26.
    if (b.size() < 26) {
        return fail(TRUNCATED);
    }
    return CameraMessage{Stats{.device1 = b[1],
                               .device2 = b[2],
                               .device_flag = (b[3] & 1) != 0,
                               .fps_x100 = u16(b, 4),
                               .sent_bits = u32(b, 6),
                               .target_bits = u32(b, 10),
                               .queued_us = u32(b, 14),
                               .rtt_us = u32(b, 18),
                               .dropped = u32(b, 22)}};
}

WireResult<CameraMessage> decode_ping(Bytes b) {
    if (b.size() < 25) {
        return fail(TRUNCATED);
    }
    return CameraMessage{Ping{.seq = u32(b, 1),
                              .camera_us = u64(b, 5),
                              .pong_seq = u32(b, 13),
                              .pong_received_us = u64(b, 17)}};
}

WireResult<CameraMessage> decode_controls(Bytes b) {
    if (b.size() < 47) {
        return fail(TRUNCATED);
    }
    // Lens and focus mode are each checked once their byte is there, so a bad value is reported
    // ahead of a missing tail.
    if (b[46] > 3) {
        return fail(UNKNOWN_LENS);
    }
    if (b.size() < 48) {
        return fail(TRUNCATED);
    }
    if (b[47] > 2) {
        return fail(UNKNOWN_FOCUS_MODE);
    }
    if (b.size() < 87) {
        return fail(TRUNCATED);
    }
    Controls c;
    c.control_byte = b[45];
    c.lens = b[46];
    c.focus_mode = b[47];
    // The floats lie in three runs on the wire, at 1, 48 and 77, and are gathered into one array
    // in wire order. The last of this run starts at 37 and ends just before the number at 41.
    for (std::size_t i = 0; i < 10; ++i) {
        c.values[i] = f32(b, 1 + 4 * i);
    }
    for (std::size_t i = 0; i < 6; ++i) {
        c.values[10 + i] = f32(b, 48 + 4 * i);
    }
    c.values[16] = f32(b, 77);
    c.values[17] = f32(b, 81);
    c.numbers = {u16(b, 41), u16(b, 43), u16(b, 73), u16(b, 75), u16(b, 85)};
    // The top bit is dropped here and in the encoder, so it never passes through.
    c.flags = b[72] & 0x7F;
    return CameraMessage{c};
}

WireResult<CameraMessage> decode_name(Bytes b) {
    // Starts behind the type byte. The name is taken as sent, without the trimming and shortening
    // that camera_name does.
    Reader reader{b, 1};
    auto name = Reader::str8(reader);
    if (!name) {
        return fail(name.error());
    }
    return CameraMessage{Name{std::move(*name)}};
}

WireResult<CameraMessage> decode_obs_source(Bytes b) {
    if (b.size() < 6) {
        return fail(TRUNCATED);
    }
    // Strictly 0 or 1, unlike the flag bytes of frames and stats, where only the lowest bit
    // counts.
    if (b[5] > 1) {
        return fail(NOT_A_FLAG);
    }
    return CameraMessage{ObsSource{.width = u16(b, 1), .height = u16(b, 3), .showing = b[5] == 1}};
}

} // namespace

std::ostream& operator<<(std::ostream& out, const WireError& error) {
    return out << error.text();
}

std::string_view cut_at_boundary(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) {
        return text;
    }
    std::size_t end = max_bytes;
    // text[end] is the first byte to be dropped; if it continues a character, the cut would split
    // that character. Cutting "aé" (61 C3 A9) to 2 bytes finds A9 there, moves back to C3 and
    // gives "a".
    while (end > 0 && is_continuation(text[end])) {
        --end;
    }
    return text.substr(0, end);
}

std::optional<std::string> camera_name(std::string_view text) {
    // The start is trimmed before the cut so that leading white space does not use up the 63
    // bytes. The outer trim is needed because the cut can expose a space: 62 letters, a space and
    // more letters give just the 62 letters. Text of white space alone gives no name.
    auto name = trim_end(cut_at_boundary(trim_start(trim_end(text)), 63));
    if (name.empty()) {
        return std::nullopt;
    }
    return std::string(name);
}

// Reads one length byte and that many bytes of text. The position moves only on success.
WireResult<std::string> Reader::str8(Reader& reader) {
    if (reader.remaining() < 1) {
        return unexpected(TRUNCATED);
    }
    std::size_t n = reader.bytes[reader.pos];
    // The check above guarantees one byte, so this subtraction cannot wrap.
    if (reader.remaining() - 1 < n) {
        return unexpected(TRUNCATED);
    }
    std::string_view text(reinterpret_cast<const char*>(reader.bytes.data()) + reader.pos + 1, n);
    if (!is_utf8(text)) {
        return unexpected(NOT_UTF8);
    }
    reader.pos += 1 + n;
    return std::string(text);
}

void put_str8(std::vector<std::uint8_t>& out, std::string_view text) {
    // The length has to fit in one byte, so longer text is shortened at a character boundary
    // without an error.
    auto cut = cut_at_boundary(text, 255);
    out.push_back(static_cast<std::uint8_t>(cut.size()));
    out.insert(out.end(), cut.begin(), cut.end());
}

// Compares the data byte by byte, so two frames are equal even if their views point to different
// memory.
bool operator==(const Frame& a, const Frame& b) {
    return a.epoch == b.epoch && a.track == b.track && a.key_frame == b.key_frame &&
           a.seq == b.seq && a.capture_us == b.capture_us && a.submitted_us == b.submitted_us &&
           a.duration_us == b.duration_us && std::ranges::equal(a.data, b.data);
}

// Everything in a frame message except its data; the fields fill bytes 0 to 30, at the offsets
// decode_frame reads.
std::array<std::uint8_t, FRAME_HEAD_LEN> frame_head(const Frame& frame) {
    std::array<std::uint8_t, FRAME_HEAD_LEN> head{};
    head[0] = 3;
    store(&head[1], frame.epoch, 4);
    head[5] = static_cast<std::uint8_t>(frame.track);
    head[6] = frame.key_frame ? 1 : 0;
    store(&head[7], frame.seq, 4);
    store(&head[11], frame.capture_us, 8);
    store(&head[19], frame.submitted_us, 8);
    store(&head[27], frame.duration_us, 4);
    return head;
}

// Writes nothing, as only the type byte was kept: an unknown message cannot be passed on by
// decoding and encoding it.
void encode(const Unknown&, std::vector<std::uint8_t>&) {}

void encode(const Hello& m, std::vector<std::uint8_t>& out) {
    put_u8(out, 1);
    put_u16(out, m.version);
    put_str8(out, m.id);
    put_str8(out, m.kind);
    put_str8(out, m.name);
}

void encode(const StreamConfig& m, std::vector<std::uint8_t>& out) {
    // These limits keep the length casts below from losing high bits and announcing too short a
    // field. Breaking one ends the process before anything is written.
    require(m.record.size() <= 0xFFFF'FFFF, "a decoder configuration record is far below 4 GiB");
    require(!m.sound || m.sound->config.size() <= 0xFFFF, "an AudioSpecificConfig is a few bytes");
    put_u8(out, 2);
    put_u32(out, m.epoch);
    put_u8(out, static_cast<std::uint8_t>(m.codec));
    put_u16(out, m.width);
    put_u16(out, m.height);
    put_u16(out, m.fps);
    put_u32(out, static_cast<std::uint32_t>(m.record.size()));
    out.insert(out.end(), m.record.begin(), m.record.end());
    // Without sound the message ends with this single 0, at the place where the decoder looks for
    // the sound codec.
    if (!m.sound) {
        put_u8(out, 0);
        return;
    }
    put_u8(out, 1);
    put_u32(out, m.sound->sample_rate);
    put_u8(out, m.sound->channels);
    put_u16(out, static_cast<std::uint16_t>(m.sound->config.size()));
    out.insert(out.end(), m.sound->config.begin(), m.sound->config.end());
}

void encode(const Frame& m, std::vector<std::uint8_t>& out) {
    auto head = frame_head(m);
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), m.data.begin(), m.data.end());
}

void encode(const Stats& m, std::vector<std::uint8_t>& out) {
    put_u8(out, 4);
    put_u8(out, m.device1);
    put_u8(out, m.device2);
    put_u8(out, m.device_flag ? 1 : 0);
    put_u16(out, m.fps_x100);
    put_u32(out, m.sent_bits);
    put_u32(out, m.target_bits);
    put_u32(out, m.queued_us);
    put_u32(out, m.rtt_us);
    put_u32(out, m.dropped);
}

void encode(const Ping& m, std::vector<std::uint8_t>& out) {
    put_u8(out, 5);
    put_u32(out, m.seq);
    put_u64(out, m.camera_us);
    put_u32(out, m.pong_seq);
    put_u64(out, m.pong_received_us);
}

void encode(const Controls& m, std::vector<std::uint8_t>& out) {
    put_u8(out, 6);
    // The array order is not the whole wire order: numbers and single bytes go between the runs of
    // floats, exactly where decode_controls expects them.
    for (std::size_t i = 0; i < 10; ++i) {
        put_f32(out, m.values[i]);
    }
    put_u16(out, m.numbers[0]);
    put_u16(out, m.numbers[1]);
    put_u8(out, m.control_byte);
    put_u8(out, m.lens);
    put_u8(out, m.focus_mode);
    for (std::size_t i = 10; i < 16; ++i) {
        put_f32(out, m.values[i]);
    }
    put_u8(out, m.flags & 0x7F);
    put_u16(out, m.numbers[2]);
    put_u16(out, m.numbers[3]);
    put_f32(out, m.values[16]);
    put_f32(out, m.values[17]);
    put_u16(out, m.numbers[4]);
}

void encode(const Name& m, std::vector<std::uint8_t>& out) {
    put_u8(out, 7);
    put_str8(out, m.name);
}

void encode(const ObsSource& m, std::vector<std::uint8_t>& out) {
    put_u8(out, 8);
    put_u16(out, m.width);
    put_u16(out, m.height);
    put_u8(out, m.showing ? 1 : 0);
}

WireResult<CameraMessage> CameraMessage::decode(std::span<const std::uint8_t> b) {
    if (b.empty()) {
        return fail(EMPTY_MESSAGE);
    }
    switch (b[0]) {
    case 1:
        return decode_hello(b);
    case 2:
        return decode_stream_config(b);
    case 3:
        return decode_frame(b);
    case 4:
        return decode_stats(b);
    case 5:
        return decode_ping(b);
    case 6:
        return decode_controls(b);
    case 7:
        return decode_name(b);
    case 8:
        return decode_obs_source(b);
    default:
        // A type not listed here is not an error, so the caller can pass over such a message and
        // carry on.
        return CameraMessage{Unknown{b[0]}};
    }
}

void CameraMessage::encode(const CameraMessage& message, std::vector<std::uint8_t>& out) {
    // The wire:: is needed, since a plain encode in here would find this member function and not
    // the overloads. Each kind in the variant must have its overload, or this does not compile.
    std::visit([&](const auto& kind) { wire::encode(kind, out); }, message.kind);
}

} // namespace camera_protocol::wire
