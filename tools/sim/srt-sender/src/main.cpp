// srt-sender: the simulators' synthetic camera as MPEG-TS over SRT on
// 127.0.0.1, for measuring other players against the module.
#include "options.hpp"
#include "sender.hpp"

#include "sim_common/simulator_main.hpp"

int main(int argc, char** argv) {
    return sim_common::simulator_main<srt_sender::Sender>(
        "srt-sender", argc, argv, srt_sender::parse_options, srt_sender::usage);
}
