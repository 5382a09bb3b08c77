#pragma once
// Large sample buffers are written once from start to end; on these machines each first touch of
// a 4 KiB page costs a fault that dominates the write itself (0.25 s for a 4-minute signal).
// Asking the kernel for transparent huge pages on such buffers cuts the faults 512-fold. Only a
// hint: a no-op where unsupported, and harmless when refused. Shared with the dsp library.

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace orv::audio {

// Below this a buffer is not worth a system call.
inline constexpr std::size_t kHugePageMinBytes = std::size_t{4} << 20;

inline void advise_huge_pages(const void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes < kHugePageMinBytes) return;
    constexpr std::uintptr_t kPage = 4096;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kPage - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

// Reserves room for n elements in a vector and advises huge pages on it.
template <class Vector>
void reserve_huge(Vector& v, std::size_t n) {
    v.reserve(n);
    advise_huge_pages(v.data(), v.capacity() * sizeof(*v.data()));
}

}  // namespace orv::audio
