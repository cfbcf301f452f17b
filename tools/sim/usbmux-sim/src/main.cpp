// usbmux-sim: a stand-in for the USB multiplexer daemon on a Unix socket, for
// tests and demos.
#include "multiplexer.hpp"
#include "options.hpp"

#include "sim_common/log.hpp"
#include "sim_common/stop_signal.hpp"

#include <iostream>

// Parses the options, opens the multiplexer and serves until a signal sets the stop flag. It exits
// with 2 for bad options, 1 when the multiplexer cannot be opened and 0 after help or a normal
// stop. The path is printed and flushed only once the socket listens, so a script may connect on
// seeing it.
int main(int argc, char** argv) {
    auto options = usbmux_sim::parse_options(std::vector<std::string>(argv + 1, argv + argc));
    if (!options) {
        std::cerr << "usbmux-sim: " << options.error() << "\n" << usbmux_sim::usage();
        return 2;
    }
    if (options->help) {
        std::cout << usbmux_sim::usage();
        return 0;
    }
    const std::atomic<bool>& stop = sim_common::stop_on_signals();
    auto multiplexer = usbmux_sim::Multiplexer::open(std::move(options).value(),
                                                     sim_common::stderr_log("usbmux-sim"));
    if (!multiplexer) {
        std::cerr << "usbmux-sim: " << multiplexer.error() << "\n";
        return 1;
    }
    std::cout << "listening on " << (*multiplexer)->path() << std::endl;
    (*multiplexer)->run(stop);
    return 0;
}
