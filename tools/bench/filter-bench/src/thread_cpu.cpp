/*
 * Sums the CPU time of the process's threads by walking /proc/self/task and sorting each thread
 * into a group by the start of its name. A caller can take one map before a window and one after
 * it, and have cpu_between subtract them.
 */
#include "thread_cpu.hpp"

#include "bench_common/cpu_time.hpp"

#include <charconv>
#include <filesystem>
#include <fstream>

namespace filter_bench {
namespace {

// Linux keeps at most 15 characters of a thread's name, so a longer prefix here would never match.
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

} // namespace

std::map<std::string, std::uint64_t> cpu_by_group() {
    // Seeded with zeros so that a group without threads still has an entry.
    std::map<std::string, std::uint64_t> groups{
        {"rendering", 0}, {"encoding", 0}, {"sending", 0}, {"other", 0}};
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        pid_t tid = 0;
        const std::string id = task.path().filename().string();
        const auto [end, bad] = std::from_chars(id.data(), id.data() + id.size(), tid);
        // A thread can end between the listing and this read; it is then skipped.
        if (bad != std::errc() || end != id.data() + id.size() || !std::getline(comm, name)) {
            continue;
        }
        if (auto used = bench_common::thread_cpu_ns(tid)) {
            groups[group_of(name)] += *used / 1'000;
        }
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
        // A thread that ends takes its time out of the later sum: 900 before and 400 after gives 0
        // instead of wrapping round.
        between[group] = used > start ? used - start : 0;
    }
    return between;
}

} // namespace filter_bench
