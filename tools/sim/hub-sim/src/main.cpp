// hub-sim: a stand-in for the meet's hub on 127.0.0.1, for tests and demos.
#include "options.hpp"
#include "server.hpp"

#include "sim_common/simulator_main.hpp"

int main(int argc, char** argv) {
    return sim_common::simulator_main<hub_sim::Server>("hub-sim", argc, argv,
                                                       hub_sim::parse_options, hub_sim::usage);
}
