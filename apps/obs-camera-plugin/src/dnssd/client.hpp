// The platform's DNS-SD client as the browse uses it: one connection that
// carries the browse and every resolve and address lookup, whose callbacks
// append replies to the browse's reply list. The browse logic knows only this
// interface; a platform layer (avahi_client.cpp on Linux) implements it.
#pragma once

#include "camera_protocol/expected.hpp"
#include "camera_protocol/io.hpp"
#include "camera_protocol/socket.hpp"
#include "dnssd/reply.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace obs_camera_plugin::dnssd {

// A running resolve or address lookup; dropping it ends the operation.
class Operation {
  public:
    explicit Operation(OperationId id) : id_(id) {}
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;
    virtual ~Operation() = default;
    OperationId id() const { return id_; }

  private:
    OperationId id_;
};

// Why a wait on a connection returned.
enum class Woken { stop, ready, failed };

// An open connection with its browse running. Dropping it ends the browse,
// then the connection. Every call is made on the browse thread.
class Connection {
  public:
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    virtual ~Connection() = default;

    // Waits, without a time-out of its own, until the stop socket reports
    // anything (stop, which wins when both are ready) or the connection has
    // work (ready).
    virtual Woken wait(int stop_fd) = 0;
    // Does the work the connection has, running the callbacks that append to
    // the reply list; false when the connection failed.
    virtual bool process() = 0;
    // Starts resolving an instance; none when it cannot be started.
    virtual std::unique_ptr<Operation> resolve(std::uint32_t interface, const std::string& name,
                                               const std::string& type,
                                               const std::string& domain) = 0;
    // Starts looking up a host's IPv4 addresses; none when it cannot be
    // started.
    virtual std::unique_ptr<Operation> lookup(std::uint32_t interface, const std::string& host) = 0;
};

// Opens a connection and starts browsing for the service type in the default
// domains on all interfaces, the callbacks appending to `replies`, which
// outlives the connection. The error is "Bonjour did not answer (error N)"
// or "Bonjour did not browse (error N)".
// A client whose calls can block on its daemon (opening, starting and ending
// operations) holds the socket they block on in `breaker` for as long as the
// connection lives; the browser's owner ends the breaker when it drops the
// browser, which fails any such call at once instead of waiting for it.
using OpenFn = std::function<camera_protocol::IoResult<std::unique_ptr<Connection>>(
    const std::string& type, Replies& replies, camera_protocol::WaitBreaker& breaker)>;

} // namespace obs_camera_plugin::dnssd
