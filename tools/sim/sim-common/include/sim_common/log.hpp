// Where a simulator's lines go: stderr in the program, a collector in tests.
#pragma once

#include <functional>
#include <string>

namespace sim_common {

// Called from any thread; one line without its line end.
using Log = std::function<void(const std::string& line)>;

// Writes "{program}: {line}" to stderr, one whole line at a time.
Log stderr_log(std::string program);

} // namespace sim_common
