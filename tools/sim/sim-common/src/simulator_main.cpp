/*
 * Limits libav's process-wide log to errors and worse.
 */
#include "sim_common/simulator_main.hpp"

extern "C" {
#include <libavutil/log.h>
}

namespace sim_common {

void quiet_encoders() {
    av_log_set_level(AV_LOG_ERROR);
}

} // namespace sim_common
