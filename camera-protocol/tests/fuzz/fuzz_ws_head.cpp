// The WebSocket opening handshake as peers send it: a hub's response head, a
// camera's request head, hub addresses, header lookup and percent decoding.
#include "fuzz_support.hpp"

#include "camera_protocol/socket.hpp"
#include "camera_protocol/utf8.hpp"
#include "camera_protocol/ws.hpp"

#include <string>
#include <sys/socket.h>

namespace ws = camera_protocol::ws;
using camera_protocol::Socket;

namespace {

// The key the seeds' responses answer.
const std::string& key() {
    // Made on the first call and kept for the whole process, so every input is judged against the
    // same key.
    static const std::string value = ws::client_key(1);
    return value;
}

// What `accept` writes for a request, read back from a socket pair.
std::string accepted_head(const ws::Request& request) {
    int ends[2];
    fuzz::check(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) == 0, "socketpair");
    Socket writer(ends[0]);
    Socket reader(ends[1]);
    // The whole response is written before any of it is read, on one thread, so it has to fit in
    // the socket's buffer; without extra headers it is short.
    fuzz::check(ws::accept(writer, request, {}).has_value(), "accept writes its response");
    // Closing this end is what makes read_some return 0 below; otherwise the loop would wait
    // forever after the last byte.
    writer.close();
    std::string head;
    std::uint8_t chunk[512];
    while (true) {
        auto got = reader.read_some(chunk);
        fuzz::check(got.has_value(), "reading the response back");
        if (*got == 0) {
            return head;
        }
        head.append(reinterpret_cast<const char*>(chunk), *got);
    }
}

void response(std::string_view head) {
    auto hub = ws::parse_response(head, key());
    // Refusing a head is a normal outcome; only what an accepted head yields is checked.
    if (!hub) {
        return;
    }
    if (hub->obs) {
        fuzz::check(ws::is_obs_id(hub->obs->id), "an OBS hub's id is 32 hexadecimal characters");
        fuzz::check(camera_protocol::is_utf8(hub->obs->name), "an OBS hub's name is UTF-8");
    }
    for (const auto* text : {&hub->name, &hub->id}) {
        // Both headers are optional, and an absent one passes.
        fuzz::check(!*text || camera_protocol::is_utf8(**text), "identity headers are UTF-8");
    }
}

void request(std::string_view head) {
    auto asked = ws::parse_request(head);
    if (!asked) {
        return;
    }
    fuzz::check(camera_protocol::is_utf8(asked->path) && camera_protocol::is_utf8(asked->key),
                "a request's path and key are UTF-8");
    if (asked->camera) {
        fuzz::check(camera_protocol::is_utf8(asked->camera->name), "a camera's name is UTF-8");
    }
    // A key with a line break inside could not be sent as one header line, so no client is
    // simulated for it.
    if (asked->key.find_first_of("\r\n") != std::string::npos) {
        return;
    }
    // The answer this side writes satisfies the client that sent the key.
    std::string answer = accepted_head(*asked);
    auto hub = ws::parse_response(answer, asked->key);
    fuzz::check(hub.has_value(), "a client accepts the answer to its request");
    // accept was given no extra headers, so anything found here would have been invented by the
    // parser.
    fuzz::check(!hub->obs && !hub->name && !hub->id, "a bare answer names no hub");
}

void url(std::string_view text) {
    auto address = ws::split_url(text);
    if (!address) {
        fuzz::check(!text.starts_with("ws://"), "every ws:// address splits");
        return;
    }
    fuzz::check(address->authority.find('/') == std::string::npos, "the authority holds no '/'");
    fuzz::check(address->path.starts_with("/"), "the path starts with '/'");
    std::string joined = "ws://" + address->authority + address->path;
    fuzz::check(joined == text || joined == std::string(text) + "/",
                "authority and path put back give the address");
}

void coding(std::string_view text) {
    std::string decoded = ws::percent_decode(text);
    fuzz::check(camera_protocol::is_utf8(decoded), "percent decoding gives UTF-8");
    std::string encoded = ws::percent_encode(text);
    for (char c : encoded) {
        // '%' is let through because it begins each escape.
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '.' || c == '_' || c == '~' || c == '%';
        fuzz::check(plain, "percent encoding leaves only unreserved characters");
    }
    // Decoding gives UTF-8 whatever it is fed, so text holding a byte such as 0xff could not come
    // back unchanged and is left out.
    if (camera_protocol::is_utf8(text)) {
        fuzz::check(ws::percent_decode(encoded) == text, "percent coding round-trips UTF-8");
    }
    for (std::string_view name : {"Upgrade", "Sec-WebSocket-Key", "brannovale-camera"}) {
        if (auto value = ws::header(text, name)) {
            fuzz::check(value->size() <= text.size(), "a header's value is part of the head");
            // The test for an empty value must come first, since front() and back() need at least
            // one character.
            fuzz::check(value->empty() || (value->front() != ' ' && value->back() != ' '),
                        "a header's value is trimmed");
        }
    }
}

} // namespace

// Each function gets the whole input and returns by itself on a refusal, so a head that one parser
// rejects still reaches the others.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = fuzz::text({data, size});
    response(text);
    request(text);
    url(text);
    coding(text);
    return 0;
}
