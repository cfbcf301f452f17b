#include "relay.hpp"

#include <array>
#include <poll.h>
#include <vector>

namespace usbmux_sim {
namespace {

constexpr int POLL_MS = 100;
constexpr std::size_t CHUNK = 64 * 1024;

} // namespace

RelayEnd relay(camera_protocol::Socket& client, camera_protocol::Socket& phone,
               const std::function<bool()>& stop) {
    struct Side {
        camera_protocol::Socket& from;
        camera_protocol::Socket& to;
        std::uint64_t& count;
        const char* name;
    };
    RelayEnd end;
    std::array<Side, 2> sides = {Side{client, phone, end.to_phone, "the client"},
                                 Side{phone, client, end.from_phone, "the phone"}};
    std::vector<std::uint8_t> buffer(CHUNK);
    while (end.why.empty()) {
        if (stop()) {
            end.why = "stopped";
            break;
        }
        std::array<pollfd, 2> waiting = {pollfd{client.fd(), POLLIN, 0},
                                         pollfd{phone.fd(), POLLIN, 0}};
        if (::poll(waiting.data(), waiting.size(), POLL_MS) <= 0) {
            continue;
        }
        for (std::size_t i = 0; i < sides.size() && end.why.empty(); ++i) {
            if (waiting[i].revents == 0) {
                continue;
            }
            Side& side = sides[i];
            auto got = side.from.read_some(buffer);
            if (!got) {
                end.why = std::string(side.name) + "'s side failed: " + got.error().message;
            } else if (*got == 0) {
                end.why = std::string(side.name) + " closed";
            } else if (auto sent = side.to.write_all({buffer.data(), *got}); !sent) {
                end.why = "passing on what " + std::string(side.name) +
                          " sent failed: " + sent.error().message;
            } else {
                side.count += *got;
            }
        }
    }
    client.shutdown_both();
    phone.shutdown_both();
    return end;
}

} // namespace usbmux_sim
