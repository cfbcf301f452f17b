// The message reader's receive buffer fed from a socket in pieces of sizes
// taken from the input: it gives exactly the messages that the frame reader
// reads from the same bytes at once.
#include "fuzz_support.hpp"

#include "camera_protocol/message_reader.hpp"
#include "camera_protocol/socket.hpp"
#include "camera_protocol/ws.hpp"

#include <sys/socket.h>
#include <variant>
#include <vector>

namespace mr = camera_protocol::message_reader;
namespace ws = camera_protocol::ws;
using camera_protocol::Socket;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input({data, size});
    std::uint32_t state = input.u32() | 1;
    const fuzz::Bytes stream = input.rest();

    // What the frame reader makes of the whole stream.
    std::vector<ws::Message> expected;
    camera_protocol::SliceReader slice(stream);
    while (auto message = ws::read_message(slice, mr::MAX_PAYLOAD_BYTES)) {
        expected.push_back(std::move(*message));
    }

    int ends[2];
    fuzz::check(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) == 0, "socketpair");
    Socket writer(ends[0]);
    Socket reading(ends[1]);
    mr::Reader reader;
    std::vector<ws::Message> got;
    bool finished = false;
    // Takes every outcome the bytes written so far give; false once the
    // reader has ended the stream one way or another.
    auto drain = [&]() {
        while (true) {
            mr::ReadOutcome outcome = reader.next(reading, 0);
            if (auto* view = std::get_if<mr::MessageView>(&outcome)) {
                got.push_back({view->opcode, {view->payload.begin(), view->payload.end()}});
                continue;
            }
            if (std::holds_alternative<mr::NothingYet>(outcome)) {
                return true;
            }
            fuzz::check(!std::holds_alternative<mr::IoFailure>(outcome), "no I/O failure");
            return false;
        }
    };
    std::size_t sent = 0;
    while (sent < stream.size() && !finished) {
        // xorshift32: piece sizes of 1 to 4,096 bytes, mostly small.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        std::size_t piece = 1 + (state % 8 == 0 ? state % 4096 : state % 32);
        piece = std::min(piece, stream.size() - sent);
        fuzz::check(writer.write_all(stream.subspan(sent, piece)).has_value(), "write");
        sent += piece;
        finished = !drain();
    }
    if (!finished) {
        writer.close();
        // The end of the stream arrives after the last bytes.
        for (int i = 0; i < 4 && drain(); ++i) {
        }
    }
    fuzz::check(got == expected, "the reader gives the frame reader's messages");
    fuzz::check(reader.buffer_size() <= mr::MAX_MESSAGE_BYTES + 2 * mr::READ_SPACE,
                "the buffer stays within a message and a read");
    return 0;
}
