// fuzz-seeds DIR: writes the seed corpus of each fuzz program into
// DIR/<program>/, made with the encoders and writers the tests use: the
// protocol library's message and frame encoders and handshake, media-gen's
// video and sound encoders, the multiplexer simulator's property lists and
// hub-sim's listing. The layouts of the composite inputs (lengths, chosen
// fields) are the fuzz programs' own; see each program's comment.
#include "camera_protocol/nal.hpp"
#include "camera_protocol/socket.hpp"
#include "camera_protocol/wire_hub.hpp"
#include "camera_protocol/ws.hpp"
#include "framing.hpp"
#include "http.hpp"
#include "listing.hpp"
#include "media_gen/picture.hpp"
#include "media_gen/tone_encoder.hpp"
#include "media_gen/video_encoder.hpp"
#include "options.hpp"
#include "plist_text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <vector>

namespace {

namespace ws = camera_protocol::ws;
namespace wire = camera_protocol::wire;
namespace nal = camera_protocol::nal;
using Bytes = std::vector<std::uint8_t>;
using camera_protocol::Socket;

// Takes the length from the view, so a zero byte inside the text is kept.
Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// The two arguments must be different vectors, because insert may not read from the vector it is
// growing.
void append(Bytes& out, const Bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}

// Writes the low byte first and drops anything above 16 bits: 520, which is 0x0208, becomes 08 02.
void put_u16(Bytes& out, std::size_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}
// The low half goes first, so the whole number is little-endian: 0x2545F491 becomes 91 F4 45 25.
void put_u32(Bytes& out, std::uint32_t value) {
    put_u16(out, value & 0xFFFF);
    put_u16(out, value >> 16);
}
// A piece as fuzz::Input::piece takes it: 16-bit length, then the bytes.
void put_piece(Bytes& out, const Bytes& piece) {
    // The length and the copy below use the same limit, so a longer piece is cut to 65535 bytes
    // and its length still matches what follows. Without the limit, put_u16 would wrap the length
    // and the next piece would be read from the wrong place.
    put_u16(out, std::min<std::size_t>(piece.size(), 0xFFFF));
    out.insert(out.end(), piece.begin(),
               piece.begin() + std::min<std::size_t>(piece.size(), 0xFFFF));
}

// Writes numbered seed files, one folder per fuzz program, and counts them for the final report.
// The numbers restart with each run of the tool, so a second run into the same folder overwrites
// the files with the same names and leaves any others there.
class Seeds {
  public:
    explicit Seeds(std::filesystem::path root) : root_(std::move(root)) {}

    void add(const std::string& program, const Bytes& seed) {
        std::filesystem::path folder = root_ / program;
        std::filesystem::create_directories(folder);
        // The first use of a program's name creates its counter at zero, so its first file is
        // seed-000. The reference lets the increment below update the map itself.
        std::size_t& number = counts_[program];
        char name[32];
        // Three digits are a minimum, not a limit: number 1000 gives seed-1000, and the buffer has
        // room for the largest size_t.
        std::snprintf(name, sizeof name, "seed-%03zu", number++);
        std::ofstream(folder / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(seed.data()),
                   static_cast<std::streamsize>(seed.size()));
    }
    // Lets text seeds share the numbering of the binary ones, since it only converts and calls the
    // other overload.
    void add(const std::string& program, std::string_view seed) { add(program, bytes_of(seed)); }

    void report() const {
        for (const auto& [program, count] : counts_) {
            std::printf("fuzz-seeds: %zu seeds for %s\n", count, program.c_str());
        }
    }

  private:
    std::filesystem::path root_;
    std::map<std::string, std::size_t> counts_;
};

// Two connected stream ends, so that the library's handshake code can run against a socket without
// a network.
struct Pair {
    Socket a;
    Socket b;
};
// Ends the program with status 1 when the system gives no pair, so callers need no check.
Pair socket_pair() {
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) {
        std::perror("socketpair");
        std::exit(1);
    }
    return {Socket(ends[0]), Socket(ends[1])};
}

// Everything readable from `socket` until its peer closes.
std::string drain(Socket& socket) {
    std::string text;
    std::uint8_t chunk[4096];
    while (true) {
        auto got = socket.read_some(chunk);
        // A read error ends the loop just as the end of the stream does, and what came before it
        // is returned. The other end has to be closed before the call, or the loop keeps waiting
        // for more bytes.
        if (!got || *got == 0) {
            return text;
        }
        text.append(reinterpret_cast<const char*>(chunk), *got);
    }
}

// A fixed value, so that the header seed that uses it is the same on every run.
const std::string OBS_ID = "0123456789abcdef0123456789abcdef";

// --- handshakes ---------------------------------------------------------------

// The server's answer to a request with `key`, as `ws::accept` writes it.
std::string answer(const std::string& key, const ws::Headers& headers) {
    // Everything happens on one thread: the answer is written into one end first and read from the
    // other afterwards, so it has to fit in the socket's buffer.
    Pair pair = socket_pair();
    ws::Request request{"/", key, std::nullopt};
    if (!ws::accept(pair.a, request, headers)) {
        std::exit(1);
    }
    // Closing the writing end is what lets drain see the end of the stream and return.
    pair.a.close();
    return drain(pair.b);
}

// The request a client writes in `ws::handshake`, answered so that it succeeds.
std::string request(const std::string& path, const ws::Headers& headers) {
    // The reply below and the handshake must use the same nonce, because the server's answer is
    // derived from the key that the nonce gives. A different one would make the handshake refuse
    // the reply.
    constexpr std::uint64_t NONCE = 7;
    Pair pair = socket_pair();
    std::string reply = answer(ws::client_key(NONCE), {});
    // The reply is put into the socket before the handshake begins. The handshake waits for its
    // answer on this same thread, so nobody could write it later.
    if (!pair.b.write_all(bytes_of(reply))) {
        std::exit(1);
    }
    auto connection = ws::handshake(std::move(pair.a), "127.0.0.1:1432", path,
                                    std::chrono::seconds(2), NONCE, headers);
    if (!connection) {
        std::fprintf(stderr, "fuzz-seeds: handshake: %s\n", connection.error().message.c_str());
        std::exit(1);
    }
    // The connection took over the first end, so it is closed here, through the connection, for
    // drain to finish. What drain then returns is the request that the handshake wrote.
    connection->socket.close();
    return drain(pair.b);
}

// One program gets several kinds of input: server answers with and without extra headers, a
// refusal, client requests, and two bare URLs, the last with an IPv6 host in brackets and no path.
void heads(Seeds& seeds) {
    const std::string key = ws::client_key(1); // the key fuzz_ws_head checks responses against
    seeds.add("fuzz_ws_head", answer(key, {}));
    seeds.add("fuzz_ws_head",
              answer(key, {{"brannovale-obs", ws::percent_encode("Studio A – ÜBER")},
                           {"brannovale-obs-id", OBS_ID}}));
    seeds.add("fuzz_ws_head",
              answer(key, {{"brannovale-hub", "Main hall"}, {"brannovale-hub-id", "hub-7"}}));
    seeds.add("fuzz_ws_head", "HTTP/1.1 503 Service Unavailable\r\n\r\n");
    seeds.add("fuzz_ws_head", request("/local/camera/v1/watch?camera=c1", {}));
    seeds.add("fuzz_ws_head", request("/local/camera/v1/ingest",
                                      {{"brannovale-camera", ws::percent_encode("Phone ✓ 7")},
                                       {"brannovale-camera-id", "phone-7"}}));
    // The camera name holds a space, a percent sign and an ampersand, which would change how the
    // query is read if they were not encoded.
    seeds.add("fuzz_ws_head", "ws://127.0.0.1:1432/local/camera/v1/watch?camera=" +
                                  ws::percent_encode("Left %& camera"));
    seeds.add("fuzz_ws_head", "ws://[::1]:80");
}

// --- frames and messages -------------------------------------------------------

Bytes frame(std::uint8_t opcode, const Bytes& payload, std::optional<ws::MaskKey> mask) {
    // The encoder takes a message as a list of parts; here the whole payload is the only one. An
    // empty mask gives an unmasked frame.
    Bytes out;
    ws::Bytes parts[] = {payload};
    ws::encode_message(opcode, parts, mask, out);
    return out;
}

// A message in two fragments: the first frame without FIN, the second a
// continuation.
Bytes fragmented(std::uint8_t opcode, const Bytes& payload, std::optional<ws::MaskKey> mask) {
    // Rounds down, so a payload of five bytes is split into two and three, and a single byte
    // leaves the first fragment empty.
    std::size_t half = payload.size() / 2;
    Bytes first = frame(opcode, Bytes(payload.begin(), payload.begin() + half), mask);
    // The top bit of a frame's first byte is FIN. Clearing it turns 0x82, a complete binary
    // message, into 0x02, one that goes on in the next frame. The second frame keeps its FIN and
    // so ends the message.
    first[0] &= 0x7F;
    Bytes second =
        frame(ws::opcode::continuation, Bytes(payload.begin() + half, payload.end()), mask);
    append(first, second);
    return first;
}

// One encoded message of each kind a camera sends here. The positions matter, because
// frames_and_messages picks messages by index: 0 is Hello, 1 the configuration, 2 a video key
// frame, 3 statistics, 4 a ping, 5 controls, 6 a name and 8 a sound frame. Add new kinds at the
// end and enlarge the vector with them.
std::vector<Bytes> camera_messages(const Bytes& record, const Bytes& config, const Bytes& picture) {
    std::vector<Bytes> out(9);
    wire::encode(wire::Hello{wire::PROTOCOL_VERSION, "phone-7", "iPhone", "Left ✓"}, out[0]);
    // The leading 3 returns as the first field of both frames below, so that they belong to this
    // configuration.
    wire::StreamConfig stream{3,      wire::VideoCodec::h264,          96, 64, 30,
                              record, wire::AacSound{48000, 2, config}};
    wire::encode(stream, out[1]);
    wire::encode(wire::Frame{3, wire::Track::video, true, 0, 1'000'000, 1'000'100, 33'333, picture},
                 out[2]);
    wire::encode(wire::Stats{0, 255, true, 2997, 1'500'000, 2'000'000, 4000, 12000, 1}, out[3]);
    wire::encode(wire::Ping{5, 1'000'000, 4, 999'000}, out[4]);
    // Only some controls are set, each to a different value, so the encoding holds a mix of set
    // and default fields.
    wire::Controls controls;
    controls.values[0] = 1.5f;
    controls.numbers[1] = 7;
    controls.control_byte = 0x80;
    controls.lens = 2;
    controls.focus_mode = 1;
    controls.flags = 0x55;
    wire::encode(controls, out[5]);
    wire::encode(wire::Name{"Right camera"}, out[6]);
    wire::encode(wire::ObsSource{1920, 1080, true}, out[7]);
    // The payload is the sound configuration and not a coded packet, as no packet is passed in.
    // The message layout is the same either way.
    wire::encode(wire::Frame{3, wire::Track::sound, false, 9, 1'020'000, 1'020'100, 21'333, config},
                 out[8]);
    return out;
}

// One message of each kind the hub sends here, and one Control for each command code. Index 3, the
// HubStats, is used by frames_and_messages, so nothing may be inserted before it.
std::vector<Bytes> hub_messages() {
    std::vector<Bytes> out;
    auto add = [&out](const auto& message) {
        Bytes bytes;
        wire::encode(message, bytes);
        out.push_back(std::move(bytes));
    };
    add(wire::Pong{5, 1'000'000, 2'000'000});
    add(wire::KeyFrameRequest{});
    add(wire::BitRate{2'500'000});
    add(wire::HubStats{30, 2, 40'000, 90'000, 120'000, wire::Signal::fair});
    // Each code from 0 up to and including MAX_CODE gets its own seed, so a newly added command is
    // covered once the constant grows. The counter is eight bits wide, so the loop needs a
    // MAX_CODE below 255 to end.
    for (std::uint8_t code = 0; code <= wire::Command::MAX_CODE; ++code) {
        add(wire::Control{wire::Command{code, 1, 0.5f, 2.0f, 300}});
    }
    add(wire::HubName{"Hall B"});
    add(wire::SoundWanted{true});
    add(wire::Sound{true});
    add(wire::Ready{4});
    add(wire::Done{4});
    add(wire::Clip{9, 1'000'000, 3'000'000, 50});
    add(wire::Play{9});
    add(wire::End{9});
    return out;
}

// --- media ----------------------------------------------------------------------

struct Video {
    // The result of one short encoding run. The units keep the order in which the encoder returned
    // them, and the record and parameter sets belong to these units only.
    wire::VideoCodec codec;
    std::uint16_t width;
    std::uint16_t height;
    Bytes record;
    Bytes parameter_sets;
    std::vector<Bytes> units;
};

Video encode_video(wire::VideoCodec codec) {
    media_gen::VideoSettings settings;
    settings.codec = codec;
    settings.width = 96;
    settings.height = 64;
    settings.preset = "ultrafast";
    // Far longer than the four pictures encoded below, so the interval alone forces no second key
    // frame.
    settings.keyint = 250;
    settings.bit_rate = 200'000;
    auto encoder = media_gen::VideoEncoder::open(settings);
    if (!encoder) {
        std::fprintf(stderr, "fuzz-seeds: %s\n", encoder.error().c_str());
        std::exit(1);
    }
    Video video{
        codec, settings.width, settings.height, encoder->record(), encoder->parameter_sets(), {}};
    media_gen::Picture picture = media_gen::Picture::black(settings.width, settings.height);
    for (int luma : {40, 90, 140, 200}) {
        // Each picture starts from a flat brightness, and then every seventh sample gets a
        // pattern, so the coder has some detail to work on. The cast wraps at 256: sample 7
        // becomes 91, and sample 21 becomes 17, from 273.
        std::ranges::fill(picture.y, static_cast<std::uint8_t>(luma));
        for (std::size_t i = 0; i < picture.y.size(); i += 7) {
            picture.y[i] = static_cast<std::uint8_t>(i * 13);
        }
        auto coded = encoder->encode(picture);
        if (!coded) {
            std::exit(1);
        }
        // One picture in need not give one unit out: the encoder may return nothing yet, or
        // several units at once.
        for (auto& out : *coded) {
            video.units.push_back(std::move(out.data));
        }
    }
    // Collects the pictures the encoder was still holding. If the flush fails, the units gathered
    // so far are used as they are.
    if (auto rest = encoder->flush()) {
        for (auto& out : *rest) {
            video.units.push_back(std::move(out.data));
        }
    }
    return video;
}

// The sound counterpart of Video. The packets can only be decoded with the configuration beside
// them, so the two travel together into the seeds.
struct Sound {
    std::uint32_t rate;
    std::uint8_t channels;
    Bytes config;
    std::vector<Bytes> packets;
};

Sound encode_sound(std::uint32_t rate, std::uint8_t channels) {
    media_gen::ToneSettings settings;
    settings.sample_rate = rate;
    settings.channels = channels;
    auto encoder = media_gen::ToneEncoder::open(settings);
    if (!encoder) {
        std::fprintf(stderr, "fuzz-seeds: %s\n", encoder.error().c_str());
        std::exit(1);
    }
    Sound sound{rate, channels, encoder->audio_specific_config(), {}};
    // A call may give no packet or several, so the loop counts packets and not calls. The result
    // has at least four and can have more.
    while (sound.packets.size() < 4) {
        auto packets = encoder->next();
        if (!packets) {
            std::exit(1);
        }
        for (auto& packet : *packets) {
            sound.packets.push_back(std::move(packet));
        }
    }
    return sound;
}

// Length-prefixed units as an Annex B stream.
Bytes annex_b(const Bytes& access_unit) {
    std::vector<nal::ByteView> units;
    // The length in front of each unit is dropped here, and the loop below puts the start code 00
    // 00 00 01 in its place.
    nal::split_length_prefixed(access_unit, units);
    Bytes out;
    for (nal::ByteView unit : units) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

void frames_and_messages(Seeds& seeds, const Video& video, const Sound& sound) {
    // The video must have at least one unit, since the first becomes the payload of the key frame.
    // It should be H.264 and the sound 48000 Hz stereo, because the StreamConfig built from them
    // says so.
    const std::vector<Bytes> camera = camera_messages(video.record, sound.config, video.units[0]);
    const std::vector<Bytes> hub = hub_messages();
    std::vector<Bytes> every = camera;
    every.insert(every.end(), hub.begin(), hub.end());
    for (const Bytes& message : every) {
        seeds.add("fuzz_wire", message);
    }

    // Frames: one message each, masked and not, whole and in fragments, and
    // a stream of several with control frames between them.
    const ws::MaskKey mask{0x12, 0x34, 0x56, 0x78};
    // These cover the choices a frame reader has to make: masked or not, data or control, whole or
    // split.
    std::vector<Bytes> framed;
    framed.push_back(frame(ws::opcode::binary, camera[2], std::nullopt));
    framed.push_back(frame(ws::opcode::binary, camera[1], mask));
    framed.push_back(frame(ws::opcode::text, bytes_of("hello"), mask));
    framed.push_back(frame(ws::opcode::ping, bytes_of("ping"), std::nullopt));
    // The first two bytes are the close status in network order, 0x03E8 or 1000 for a normal end,
    // and the rest is the reason text.
    framed.push_back(frame(ws::opcode::close, Bytes{0x03, 0xE8, 'b', 'y', 'e'}, mask));
    framed.push_back(fragmented(ws::opcode::binary, camera[0], std::nullopt));
    framed.push_back(fragmented(ws::opcode::binary, camera[3], mask));
    // All camera messages back to back, then a pong and a split hub message, so a reader must find
    // each border by itself in one run of bytes.
    Bytes stream;
    for (const Bytes& message : camera) {
        append(stream, frame(ws::opcode::binary, message, std::nullopt));
    }
    append(stream, frame(ws::opcode::pong, {}, mask));
    append(stream, fragmented(ws::opcode::binary, hub[3], mask));
    framed.push_back(stream);

    // The same bytes serve three programs, each of which expects its own leading field: two bytes
    // for the first, one for the second and four for the third. Changing a width here without
    // changing the program that reads it would shift every byte after it.
    for (const Bytes& bytes : framed) {
        Bytes limited;
        put_u16(limited, 0xFFFF);
        append(limited, bytes);
        seeds.add("fuzz_ws_frame", limited);
        Bytes stepped{7};
        append(stepped, bytes);
        seeds.add("fuzz_message_scan", stepped);
        Bytes chunked;
        put_u32(chunked, 0x2545F491);
        append(chunked, bytes);
        seeds.add("fuzz_message_reader", chunked);
    }

    // A camera's connection: Hello, configuration, frames and pings.
    Bytes connection;
    // Adds one record to the connection: a 16-bit step, a 16-bit length and the message. A step of
    // 520 with a message of 10 bytes begins 08 02 0A 00.
    auto message = [&connection](std::uint16_t step, const Bytes& payload) {
        put_u16(connection, step);
        put_piece(connection, payload);
    };
    message(0, camera[0]);
    message(10, camera[1]);
    for (std::uint32_t seq = 0; seq < 4; ++seq) {
        Bytes picture;
        // The sequence numbers run 0, 1, 2, 5, which leaves a gap as if two frames were lost,
        // while the times stay evenly spaced at 33333. Only the first frame is marked as a key
        // frame.
        wire::encode(wire::Frame{3, wire::Track::video, seq == 0, seq == 3 ? 5 : seq,
                                 1'000'000 + seq * 33'333, 1'000'000 + seq * 33'333, 33'333,
                                 video.units[seq % video.units.size()]},
                     picture);
        message(520, picture);
    }
    message(100, camera[4]);
    Bytes second_ping;
    wire::encode(wire::Ping{6, 1'500'000, 5, 1'400'000}, second_ping);
    message(8000, second_ping);
    message(9000, camera[8]);
    message(20, camera[5]);
    message(20, camera[6]);
    seeds.add("fuzz_ingest", connection);
    // A connection that begins with a video frame, with no Hello or configuration before it.
    Bytes refused;
    put_u16(refused, 0);
    put_piece(refused, camera[2]);
    seeds.add("fuzz_ingest", refused);
}

void media(Seeds& seeds, const std::vector<Video>& videos, const std::vector<Sound>& sounds) {
    for (const Video& video : videos) {
        // The order of the fields is the contract with the decoder's fuzz program: a codec byte,
        // width, height, the record, the parameter sets, then the units. For H.264 at 96x64 the
        // seed begins 00 60 00 40 00.
        Bytes seed{static_cast<std::uint8_t>(video.codec == wire::VideoCodec::h264 ? 0 : 1)};
        put_u16(seed, video.width);
        put_u16(seed, video.height);
        put_piece(seed, video.record);
        put_piece(seed, video.parameter_sets);
        for (const Bytes& unit : video.units) {
            put_piece(seed, unit);
        }
        seeds.add("fuzz_video_decoder", seed);

        // The same parameter sets go in twice, once with length prefixes and once with start
        // codes, so both ways of splitting units have a starting point.
        seeds.add("fuzz_nal", video.parameter_sets);
        seeds.add("fuzz_nal", annex_b(video.parameter_sets));
        // Two units are enough here, and the second condition also covers a video that has only
        // one.
        for (std::size_t i = 0; i < video.units.size() && i < 2; ++i) {
            seeds.add("fuzz_nal", video.units[i]);
        }
    }
    for (const Sound& sound : sounds) {
        Bytes seed;
        // As with video, the parameters come before the pieces. A rate of 48000 is written as 80
        // BB 00 00, followed by one byte for the channels.
        put_u32(seed, sound.rate);
        seed.push_back(sound.channels);
        put_piece(seed, sound.config);
        for (const Bytes& packet : sound.packets) {
            put_piece(seed, packet);
        }
        seeds.add("fuzz_sound_decoder", seed);
        seeds.add("fuzz_aac_config", sound.config);
    }
}

// --- the multiplexer ------------------------------------------------------------

void multiplexer(Seeds& seeds) {
    // The fifth document has characters that XML must escape and a dictionary inside another, so
    // the reader meets both entities and nesting.
    std::vector<std::string> documents = {
        usbmux_sim::result_document(usbmux_sim::RESULT_OK),
        usbmux_sim::result_document(usbmux_sim::RESULT_REFUSED),
        usbmux_sim::attached_document(7, "00008030-001A2B3C4D5E6F70", "USB"),
        usbmux_sim::detached_document(7),
        usbmux_sim::plist_document(
            {{"Text", std::string("a <b> & \"c\"")},
             {"Nested", std::vector<usbmux_sim::PlistEntry>{{"Inner", std::uint64_t{42}}}}}),
        // What the simulator's writer cannot write: arrays, other elements,
        // self-closing forms.
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>List</key><array>"
        "<integer>1</integer><string/><true/><data>AAEC</data><dict/></array>"
        "<key>Real</key><real>1.5</real></dict></plist>",
    };
    // Besides a seed for each document, all six are joined into one, so a reader also has to carry
    // on after a complete message.
    Bytes all;
    for (const std::string& document : documents) {
        Bytes framed = usbmux_sim::framed(document);
        seeds.add("fuzz_usbmux", framed);
        append(all, framed);
    }
    seeds.add("fuzz_usbmux", all);
}

// --- the hub's listing and a phone's TXT record ---------------------------------

void listings(Seeds& seeds) {
    // One live camera and one that is not, with names that need care in JSON: a character outside
    // ASCII and quotation marks.
    hub_sim::Options options;
    hub_sim::CameraSetup left;
    left.id = "c1";
    left.name = "Left ✓";
    hub_sim::CameraSetup right;
    right.id = "c2";
    right.name = "Right \"quoted\"";
    right.live = false;
    options.cameras = {left, right};
    // The three cases a role can be in: its camera is listed, it has no camera, or it names one
    // that no setup defines.
    options.roles = {{"m1", "d1", "p1", "main", "c1"},
                     {"m1", "d1", "p1", "replay", std::nullopt},
                     {"m1", "d1", "p1", "roaming", "gone"}};
    const std::vector<hub_sim::IngestedCamera> ingested = {{"phone-7", "Phone 7"}};
    // The first query leaves the roles unfiltered; the second names the very ids that all three
    // roles carry.
    for (const hub_sim::Query& query :
         {hub_sim::Query{},
          hub_sim::Query{{"meetId", "m1"}, {"dayId", "d1"}, {"platformId", "p1"}}}) {
        std::string body = hub_sim::listing_json(options, query, ingested);
        // The body is stored alone and again inside an HTTP answer, so both the JSON and the head
        // before it are covered.
        seeds.add("fuzz_listing", body);
        seeds.add("fuzz_listing", hub_sim::http_answer("200 OK", "application/json", body));
    }
    seeds.add("fuzz_listing", hub_sim::http_answer("403 Forbidden", "text/plain", "no key\n"));

    // The entries try the ways a key can be matched: a plain id, upper case after another entry,
    // an entry without an equals sign, an empty value, a key that merely starts with id, and a
    // value with a second equals sign.
    for (const std::vector<std::string>& entries : std::vector<std::vector<std::string>>{
             {"id=phone-7"}, {"txtvers=1", "ID=Phone ✓", "x"}, {"id="}, {"idx=1", "id=a=b"}}) {
        Bytes record;
        for (const std::string& entry : entries) {
            // A TXT record puts one length byte before each entry, so an entry may have at most
            // 255 bytes; id=phone-7 is preceded by 0A.
            record.push_back(static_cast<std::uint8_t>(entry.size()));
            record.insert(record.end(), entry.begin(), entry.end());
        }
        seeds.add("fuzz_dnssd_txt", record);
    }
}

// Peer texts, after the byte that gives the line's length in characters.
void peer_texts(Seeds& seeds) {
    using namespace std::string_view_literals;
    // The leading bytes are the lengths 40, 5, 200 and 63. The texts after them hold outer spaces,
    // a line break, a UTF-8 sequence cut short, control characters and a terminal escape. The sv
    // suffix is needed for the last, since a plain literal would end at its zero byte.
    for (std::string_view text : {"\x28  Left camera ✓  "sv, "\x05Phone\r\nX-Injected: 1"sv,
                                  "\xC8\xE2\x82 cut \xC2\x85 C1 \x7F \xF0\x9F\x8E\xA5 camera"sv,
                                  "\x3F\x00\x01\x1B[31mred"sv}) {
        seeds.add("fuzz_peer_text", text);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz-seeds DIR\n");
        return 2;
    }
    Seeds seeds(argv[1]);
    // The order counts, because the first video and the first sound are the ones put into the
    // camera messages. All encoding happens before any seed is written, so a failing encoder ends
    // the program with the folder untouched.
    const std::vector<Video> videos = {encode_video(wire::VideoCodec::h264),
                                       encode_video(wire::VideoCodec::hevc)};
    const std::vector<Sound> sounds = {encode_sound(48000, 2), encode_sound(44100, 1)};
    heads(seeds);
    frames_and_messages(seeds, videos[0], sounds[0]);
    media(seeds, videos, sounds);
    multiplexer(seeds);
    listings(seeds);
    peer_texts(seeds);
    seeds.report();
    return 0;
}
