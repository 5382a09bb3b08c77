#pragma once
// How much memory the system could give this process now: what a bound on parallel work is
// measured against.
//
// Threads: any.

#include <cstdint>
#include <optional>

namespace orv::env {

// Bytes that can be had without swapping: Linux's MemAvailable, lowered to what the process's
// control group (a container's limit, a Slurm job's allocation) still allows; on Windows the
// available physical memory. nullopt where it cannot be told.
std::optional<std::uint64_t> available_memory_bytes();

}  // namespace orv::env
