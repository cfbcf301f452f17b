// Following the phones on a cable: one Listen connection to the multiplexer
// at a time, and for every attached phone a "camera-usb-dial" thread that
// dials the phone's camera app once a second until the user of the loop no
// longer wants it dialled.
#pragma once

#include "camera_protocol/io.hpp"
#include "camera_protocol/socket.hpp"
#include "camera_protocol/threads.hpp"
#include "camera_protocol/wake_signal.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace camera_protocol::usbmux {

// A new multiplexer connection (usbmux::open, or a stand-in), given up when
// `cancelled` says so.
using Open = std::function<IoResult<Socket>(const Cancelled& cancelled)>;

// An attached phone as the follower and its dial thread see it.
struct Phone {
    std::string serial; // empty when the multiplexer gave none
    std::uint64_t device = 0;
    // Stopped when the phone is gone; the dial thread waits on it.
    std::shared_ptr<WakeSignal> stop = std::make_shared<WakeSignal>();
    std::shared_ptr<WaitBreaker> breaker = std::make_shared<WaitBreaker>();

    // Stops the signal, wakes the dial thread and breaks the wait it is in.
    void end() const {
        stop->stop();
        breaker->end();
    }
    bool ended() const { return stop->stopped(); }
};

// Phones dialled at once; a multiplexer reporting more gets no more threads.
inline constexpr std::size_t MAX_PHONES = 32;

// What the loop needs from its user. Called from the follower's thread and
// from the dial threads at the same time.
class Follower {
  public:
    virtual ~Follower() = default;
    // One line in the module's log.
    virtual void log(const std::string& text) = 0;
    // Stopped when the loop is asked to end; the pause between two Listen
    // connections waits on it.
    virtual WakeSignal& stopping() = 0;
    bool stopped() { return stopping().stopped(); }
    // A second descriptor of the Listen connection in use, so that stopping
    // can shut it down and end the blocked read.
    virtual void watching(Socket connection) = 0;
    // Whether the phone is to be dialled now.
    virtual bool wanted(const Phone& phone) = 0;
    // A dialled phone's connection to its camera app, before the app's
    // upgrade request has been read.
    virtual void serve(const Phone& phone, Socket connection) = 0;
    // The phone is gone (attached false): unplugged, or forgotten with the
    // Listen connection it was reported on.
    virtual void plugged(const Phone& phone, bool attached) = 0;
};

// The attached phones by device id; owned by the follower's thread.
using Phones = std::map<std::uint64_t, Phone>;

// One Listen connection's life: opens it, follows its events and returns the
// error that ended it. Phones still attached are left in `phones`. The dial
// threads it starts ("camera-usb-dial", one per attached phone, at most
// MAX_PHONES) use `follower` and `open` until `threads` has joined them.
IoError watch(Follower& follower, const Open& open, ThreadSet& threads, Phones& phones);

// The follower's loop: a new Listen connection 2 s after the last one ended,
// until the follower is stopped. Returns when every dial thread has ended.
void follow_through(Follower& follower, const Open& open);

// The body of a phone's dial thread.
void dial(Follower& follower, const Open& open, const Phone& phone);

} // namespace camera_protocol::usbmux
