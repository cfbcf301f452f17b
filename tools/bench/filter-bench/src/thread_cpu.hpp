// CPU time of this process's threads, grouped by what their names say they do.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace filter_bench {

// Microseconds of CPU per group: "rendering" (libobs's graphics thread and
// the software renderer's threads), "encoding" (the send session's thread
// and the encoder threads it starts), "sending" (the camera sender's
// threads) and "other"; threads that ended are not counted.
std::map<std::string, std::uint64_t> cpu_by_group();

// `after` minus `before`, group by group.
std::map<std::string, std::uint64_t> cpu_between(const std::map<std::string, std::uint64_t>& before,
                                                 const std::map<std::string, std::uint64_t>& after);

} // namespace filter_bench
