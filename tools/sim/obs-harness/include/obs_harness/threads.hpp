// The names of this process's threads, for checks that none is left behind.
#pragma once

#include <string>
#include <vector>

namespace obs_harness {

std::vector<std::string> thread_names();
std::size_t count_threads_named(const std::string& prefix);

} // namespace obs_harness
