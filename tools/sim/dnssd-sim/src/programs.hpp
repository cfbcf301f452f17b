// Finding the daemons' programs and waiting for their lines.
#pragma once

#include "obs_harness/child_process.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace dnssd_sim {

// The full path of a program in PATH, /usr/sbin or /sbin; none when absent.
std::optional<std::string> find_program(const std::string& name);

// Reads the child's lines until one contains `fragment` (true) or `limit`
// passes; the last line read goes to `last`.
bool wait_for_line(obs_harness::ChildProcess& child, const std::string& fragment,
                   std::chrono::milliseconds limit, std::string* last = nullptr);

} // namespace dnssd_sim
