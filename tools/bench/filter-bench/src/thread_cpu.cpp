#include "thread_cpu.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace filter_bench {
namespace {

std::string group_of(const std::string& name) {
    if (name.rfind("libobs: graphic", 0) == 0 || name.rfind("llvmpipe", 0) == 0) {
        return "rendering";
    }
    if (name.rfind("brannovale-send", 0) == 0) {
        return "encoding";
    }
    if (name.rfind("camera-sender", 0) == 0) {
        return "sending";
    }
    return "other";
}

// utime + stime of a /proc/self/task/N/stat line, in clock ticks.
std::uint64_t ticks_of(const std::string& stat) {
    // The name in parentheses may hold spaces: count fields after the last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    std::uint64_t ticks = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14 || index == 15) {
            ticks += std::stoull(field);
        }
        if (index == 15) {
            break;
        }
    }
    return ticks;
}

} // namespace

std::map<std::string, std::uint64_t> cpu_by_group() {
    std::map<std::string, std::uint64_t> groups{
        {"rendering", 0}, {"encoding", 0}, {"sending", 0}, {"other", 0}};
    const std::uint64_t us_per_tick = 1'000'000 / static_cast<std::uint64_t>(sysconf(_SC_CLK_TCK));
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::ifstream stat(task.path() / "stat");
        std::string name;
        std::string line;
        if (!std::getline(comm, name) || !std::getline(stat, line)) {
            continue;
        }
        groups[group_of(name)] += ticks_of(line) * us_per_tick;
    }
    return groups;
}

std::map<std::string, std::uint64_t>
cpu_between(const std::map<std::string, std::uint64_t>& before,
            const std::map<std::string, std::uint64_t>& after) {
    std::map<std::string, std::uint64_t> between;
    for (const auto& [group, used] : after) {
        const auto earlier = before.find(group);
        const std::uint64_t start = earlier == before.end() ? 0 : earlier->second;
        between[group] = used > start ? used - start : 0;
    }
    return between;
}

} // namespace filter_bench
