// The whole of a simulator program's main().
#pragma once

#include "sim_common/log.hpp"
#include "sim_common/stop_signal.hpp"

#include "media_gen/result.hpp"

#include <iostream>
#include <string>
#include <vector>

namespace sim_common {

// Keeps the encoders' statistics out of the program's stderr; errors still show.
void quiet_encoders();

// Reads the options (a mistake prints it and the usage, exit status 2; --help
// prints the usage, 0), opens the simulator (1 when it cannot), prints
// "listening on 127.0.0.1:PORT" as the first line on stdout and serves until
// SIGINT or SIGTERM (0). Lines go to stderr as "{program}: ...".
template <class Simulator, class Options>
int simulator_main(const std::string& program, int argc, char** argv,
                   media_gen::Result<Options> (*parse)(const std::vector<std::string>&),
                   std::string (*usage)()) {
    auto options = parse(std::vector<std::string>(argv + 1, argv + argc));
    if (!options) {
        std::cerr << program << ": " << options.error() << "\n" << usage();
        return 2;
    }
    if (options->help) {
        std::cout << usage();
        return 0;
    }
    const std::atomic<bool>& stop = stop_on_signals();
    quiet_encoders();
    auto simulator = Simulator::open(std::move(options).value(), stderr_log(program));
    if (!simulator) {
        std::cerr << program << ": " << simulator.error() << "\n";
        return 1;
    }
    std::cout << "listening on 127.0.0.1:" << (*simulator)->port() << std::endl;
    (*simulator)->run(stop);
    return 0;
}

} // namespace sim_common
