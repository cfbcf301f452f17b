/*
 * Looks programs up in the search path and waits for a child process to print an expected text.
 */
#include "programs.hpp"

#include <cstdlib>
#include <sstream>
#include <unistd.h>

namespace dnssd_sim {

std::optional<std::string> find_program(const std::string& name) {
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The system folders come after PATH, so a program found in PATH wins, and the daemons are
    // still found when PATH lacks the sbin folders.
    path += ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::istringstream folders(path);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (folder.empty()) {
            continue;
        }
        std::string candidate = folder + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

bool wait_for_line(obs_harness::ChildProcess& child, const std::string& fragment,
                   std::chrono::milliseconds limit, std::string* last) {
    // Fixed once for all lines, so unrelated output does not extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        auto line = child.read_line(left);
        if (!line) {
            return false;
        }
        // Stored before the match is tested, so the caller gets the matching line too; it stays
        // untouched when nothing was read.
        if (last) {
            *last = *line;
        }
        if (line->find(fragment) != std::string::npos) {
            return true;
        }
    }
}

} // namespace dnssd_sim
