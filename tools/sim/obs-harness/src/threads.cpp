/*
 * Lists this process's threads by the names Linux shows under /proc, and counts those with a given
 * prefix.
 */
#include "obs_harness/threads.hpp"

#include <filesystem>
#include <fstream>

namespace obs_harness {

std::vector<std::string> thread_names() {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        // A thread may end after being listed; its name then cannot be read and is skipped.
        if (std::getline(comm, name)) {
            names.push_back(name);
        }
    }
    return names;
}

std::size_t count_threads_named(const std::string& prefix) {
    std::size_t count = 0;
    for (const std::string& name : thread_names()) {
        count += name.rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return count;
}

} // namespace obs_harness
