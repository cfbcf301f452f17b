/*
 * Builds a logger whose copies share one mutex, so lines written through them from several threads
 * do not mix.
 */
#include "sim_common/log.hpp"

#include <iostream>
#include <memory>
#include <mutex>

namespace sim_common {

Log stderr_log(std::string program) {
    auto mutex = std::make_shared<std::mutex>();
    return [mutex, program = std::move(program)](const std::string& line) {
        std::lock_guard lock(*mutex);
        std::cerr << program << ": " << line << std::endl;
    };
}

} // namespace sim_common
