// Where hub-sim's lines go: stderr in the program, a collector in tests.
#pragma once

#include <functional>
#include <string>

namespace hub_sim {

// Called from any thread; one line without its line end.
using Log = std::function<void(const std::string& line)>;

} // namespace hub_sim
