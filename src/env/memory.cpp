/*
 * Estimates the memory this process can still take, read afresh at each call. On Linux the
 * system-wide figure and the room left in the process's control group are read separately; the
 * smaller wins, and either one alone is enough.
 */
#include "env/memory.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace orv::env {
namespace {

#if defined(__linux__)
// A number from a one-line file of the control group's, such as memory.max ("max" when unset).
std::optional<std::uint64_t> read_number(const std::string& path) {
    std::ifstream in(path);
    std::string word;
    // Digits only: "max" means no limit, and stoull would accept "-1" and wrap it to a huge
    // number.
    if (!(in >> word) || word.empty() || word.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    try {
        return std::stoull(word);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The limit left in this process's cgroup v2 group, when it has one.
std::optional<std::uint64_t> cgroup_room() {
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    while (std::getline(in, line)) {
        // The cgroup v2 entry starts with "0::"; "0::/a/b" leads to /sys/fs/cgroup/a/b.
        if (!line.starts_with("0::")) continue;
        const std::string group = "/sys/fs/cgroup" + line.substr(3);
        const auto max = read_number(group + "/memory.max");
        const auto current = read_number(group + "/memory.current");
        if (!max) return std::nullopt;
        // Usage can exceed the limit, where unsigned subtraction would wrap. Unreadable usage
        // counts as 0.
        return *max > current.value_or(0) ? *max - current.value_or(0) : 0;
    }
    return std::nullopt;
}
#endif

}  // namespace

std::optional<std::uint64_t> available_memory_bytes() {
#if defined(_WIN32)
    MEMORYSTATUSEX status{};
    // The call fails unless the structure's size is set first.
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return std::nullopt;
    return status.ullAvailPhys;
#elif defined(__linux__)
    std::optional<std::uint64_t> available;
    std::ifstream in("/proc/meminfo");
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("MemAvailable:")) continue;
        std::istringstream fields(line.substr(13));
        std::uint64_t kib = 0;
        if (fields >> kib) available = kib * 1024;
    }
    if (const auto room = cgroup_room()) available = std::min(available.value_or(*room), *room);
    return available;
#else
    return std::nullopt;
#endif
}

}  // namespace orv::env
