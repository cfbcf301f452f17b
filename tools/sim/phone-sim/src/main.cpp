// phone-sim: a stand-in for the phone camera app on 127.0.0.1, for tests and demos.
#include "options.hpp"
#include "phone.hpp"

#include "sim_common/simulator_main.hpp"

int main(int argc, char** argv) {
    return sim_common::simulator_main<phone_sim::Phone>("phone-sim", argc, argv,
                                                        phone_sim::parse_options, phone_sim::usage);
}
