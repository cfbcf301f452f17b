// Text a peer names itself with (a camera's or hub's name, a phone's TXT
// entries, error texts) on its way to a status line or a picker row: UTF-8
// checking and repair, camera names cut on character boundaries, and the
// one-line form for the status display.
#include "fuzz_support.hpp"

#include "camera_protocol/utf8.hpp"
#include "camera_protocol/wire_camera.hpp"
#include "camera_protocol/peer_text.hpp"

#include <string>

namespace wire = camera_protocol::wire;

namespace {

std::size_t code_points(std::string_view text) {
    std::size_t count = 0;
    for (char c : text) {
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input({data, size});
    const std::size_t max_characters = 1 + input.u8();
    const std::string_view text = fuzz::text(input.rest());
    const bool valid = camera_protocol::is_utf8(text);

    const std::string repaired = camera_protocol::utf8_lossy(text);
    fuzz::check(camera_protocol::is_utf8(repaired), "repaired text is UTF-8");
    fuzz::check(!valid || repaired == text, "valid text is kept as it is");

    if (valid) {
        for (std::size_t limit :
             {std::size_t{0}, std::size_t{1}, max_characters, std::size_t{63}}) {
            std::string_view cut = wire::cut_at_boundary(text, limit);
            fuzz::check(cut.size() <= limit && text.starts_with(cut), "a cut is a short prefix");
            fuzz::check(camera_protocol::is_utf8(cut), "a cut ends on a character boundary");
        }
        if (auto name = wire::camera_name(text)) {
            fuzz::check(!name->empty() && name->size() <= 63 && camera_protocol::is_utf8(*name),
                        "a camera name is 1 to 63 bytes of UTF-8");
            fuzz::check(wire::camera_name(*name) == name, "a camera name is in its final form");
        }
    }

    const std::string line = camera_protocol::one_line_peer_text(text, max_characters);
    fuzz::check(camera_protocol::is_utf8(line), "a status line is UTF-8");
    fuzz::check(code_points(line) <= max_characters, "a status line keeps to its length");
    for (unsigned char c : line) {
        fuzz::check(c >= 0x20 && c != 0x7F, "a status line holds no control character");
    }
    for (std::size_t at = line.find("\xC2"); at != std::string::npos;
         at = line.find("\xC2", at + 1)) {
        const auto next = static_cast<unsigned char>(line[at + 1]);
        fuzz::check(next >= 0xA0, "a status line holds no C1 control character");
    }
    return 0;
}
