// The far end of both modes, on its own thread: a stand-in for the hub that
// takes one connection on 127.0.0.1 and notes when each picture's last byte
// arrived. In WebSocket mode it answers the camera's upgrade at the ingest
// path and reads every message, keeping the camera Frames (answering
// nothing: the sender does not need its pings answered); in raw mode it
// reads pictures behind a 12-byte prefix (RAW_PREFIX_BYTES).
#pragma once

#include "camera_protocol/socket.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace send_bench {

enum class ReceiverKind { websocket, raw };

// The raw prefix: the picture's length (4 bytes) and its submit time on the
// protocol clock (8 bytes), both little-endian.
inline constexpr std::size_t RAW_PREFIX_BYTES = 12;

struct Arrival {
    std::uint64_t submitted_us = 0; // as the picture carried it
    std::uint64_t arrived_us = 0;   // when its last byte had been read
    std::size_t bytes = 0;          // the picture alone, without head or prefix
    bool key_frame = false;
};

struct Received {
    std::vector<Arrival> arrivals;
    std::size_t other_messages = 0; // WebSocket mode: everything but Frames
    std::string ended;              // why the receiving thread stopped
};

class LoopbackReceiver {
  public:
    // Listens on a free loopback port and starts the receiving thread; the
    // error text when either fails.
    static std::optional<std::string> start(ReceiverKind kind,
                                            std::unique_ptr<LoopbackReceiver>& out);
    LoopbackReceiver(const LoopbackReceiver&) = delete;
    LoopbackReceiver& operator=(const LoopbackReceiver&) = delete;
    ~LoopbackReceiver();

    std::uint16_t port() const { return port_; }
    // Pictures received so far; safe from any thread.
    std::size_t received() const { return received_.load(std::memory_order_acquire); }
    // The receiving thread's CPU time as of the last message it read (or the
    // connection's start), nanoseconds; safe from any thread.
    std::uint64_t cpu_ns() const { return cpu_ns_.load(std::memory_order_acquire); }
    // Ends the connection, joins the thread and hands over what arrived.
    Received finish();

  private:
    explicit LoopbackReceiver(ReceiverKind kind) : kind_(kind) {}
    void run(camera_protocol::Listener listener);
    void read_websocket(camera_protocol::Socket& socket);
    void read_raw(camera_protocol::Socket& socket);
    void keep(const Arrival& arrival);
    void note_cpu();

    ReceiverKind kind_;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<std::size_t> received_{0};
    std::atomic<bool> finishing_{false};
    std::atomic<std::uint64_t> cpu_ns_{0};
    // A second descriptor of the accepted connection, so that finish() can
    // end a read that is waiting on it.
    std::mutex peer_lock_;
    camera_protocol::Socket peer_;
    Received result_; // the receiving thread's until it is joined
};

} // namespace send_bench
