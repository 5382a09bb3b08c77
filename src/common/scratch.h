#pragma once
// Large blocks of memory kept for reuse within a job. No Qt.
//
// On the machines this runs on, the first write to fresh memory is what costs: a page fault and a
// zeroed page every 4 KiB, about 11 us each, where writing the same page again takes a fraction of
// a microsecond. So the big buffers of a job (the onset analysis's history, the chroma's window,
// the figures' canvases) come from one pool: a block goes back when its owner is done, and a later
// owner of any size up to the block's takes it, with the pages the last owners touched already in
// place. A block's address space is larger than most requests; only the pages written cost memory.
// Thread-safe.

#include <cstddef>
#include <cstdint>
#include <new>

namespace orv {

// How an owner will use its block, so the pool can hand it the right one.
enum class ScratchUse {
    Whole,   // writes every byte it asked for: the most-touched block that fits
    Sparse,  // asked for an upper bound and writes a part: the least-touched one
};

// Move-only owner of one pooled block of at least `bytes` bytes (contents undefined).
class ScratchBuffer {
  public:
    explicit ScratchBuffer(std::size_t bytes, ScratchUse use = ScratchUse::Whole);
    ~ScratchBuffer();
    ScratchBuffer(ScratchBuffer&& other) noexcept;
    ScratchBuffer& operator=(ScratchBuffer&& other) noexcept;
    ScratchBuffer(const ScratchBuffer&) = delete;
    ScratchBuffer& operator=(const ScratchBuffer&) = delete;

    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

  private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// A block of at least `bytes` bytes from the pool, for owners that cannot hold a ScratchBuffer
// (a QImage's cleanup hook); give it back with give_back_scratch. Throws std::bad_alloc when the
// system has no such block (a size near SIZE_MAX included).
std::uint8_t* take_scratch(std::size_t bytes, ScratchUse use = ScratchUse::Whole);
void give_back_scratch(std::uint8_t* block) noexcept;

// Allocations below this stay with the ordinary allocator.
inline constexpr std::size_t kScratchMinBytes = std::size_t{1} << 20;

// A std allocator whose large allocations (kScratchMinBytes and up) are pooled blocks: for the
// vectors that grow to megabytes once per job.
template <class T>
struct ScratchAllocator {
    using value_type = T;
    ScratchAllocator() = default;
    template <class U>
    ScratchAllocator(const ScratchAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        const std::size_t bytes = n * sizeof(T);
        if (bytes >= kScratchMinBytes) return reinterpret_cast<T*>(take_scratch(bytes));
        return static_cast<T*>(::operator new (bytes, std::align_val_t{alignof(T)}));
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n * sizeof(T) >= kScratchMinBytes) {
            give_back_scratch(reinterpret_cast<std::uint8_t*>(p));
        } else {
            ::operator delete (p, std::align_val_t{alignof(T)});
        }
    }
    template <class U>
    bool operator==(const ScratchAllocator<U>&) const noexcept {
        return true;
    }
};

// Gives the pooled blocks back to the system (blocks still in use go when their owners are done).
// Call at the end of a job; the next one simply allocates again.
void release_scratch();

}  // namespace orv
