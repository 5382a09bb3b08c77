#include "common/scratch.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <malloc.h>
#else
#include <sys/mman.h>
#endif

namespace orv {

namespace {

// Blocks are aligned and sized in 2 MiB steps, so they can be backed by transparent huge pages.
constexpr std::size_t kBlockAlign = std::size_t{2} << 20;
// No block is smaller than this: the largest figure's canvas (12 x 6 in at 300 dpi, 4 bytes a
// pixel: 26 MB) fits in any block, so a canvas can take the block of a smaller one, or of the
// analysis's buffers, once they are done. Untouched pages of a block cost address space only.
constexpr std::size_t kMinBlockBytes = std::size_t{32} << 20;
// Touched bytes kept in free blocks: enough for the blocks of one job (canvases, the analysis's
// buffers) without holding on to more than that.
constexpr std::size_t kMaxPooledBytes = std::size_t{160} << 20;

std::uint8_t* allocate_block(std::size_t capacity) {
#if defined(_WIN32)
    void* p = _aligned_malloc(capacity, kBlockAlign);
    if (!p) throw std::bad_alloc();
#else
    void* p = nullptr;
    if (posix_memalign(&p, kBlockAlign, capacity) != 0) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
    // Measured on the virtual machines this runs on (100 MB written once, CPU time, 30 runs):
    // small pages 0.27 s, small pages mapped in one call 0.17 s, huge pages mapped in one call
    // 0.012 s in two runs of three and 0.16 to 0.21 s in the others, when the host has to bring
    // the memory back first. Only a hint; where huge pages are off, small ones come.
    madvise(p, capacity, MADV_HUGEPAGE);
#endif
#endif
    return static_cast<std::uint8_t*>(p);
}

void free_block(std::uint8_t* p) {
#if defined(_WIN32)
    _aligned_free(p);
#else
    std::free(p);
#endif
}

// Maps the pages of [p, p + bytes) in one call where the system can, instead of one fault per page
// as the owner first writes them (see allocate_block for what that saves). Whole huge pages, as
// the block is aligned to them. Only a hint: where it cannot be done the pages come as they are
// written.
void prefault([[maybe_unused]] std::uint8_t* p, [[maybe_unused]] std::size_t bytes) {
#if defined(MADV_POPULATE_WRITE)
    const auto from = reinterpret_cast<std::uintptr_t>(p) / kBlockAlign * kBlockAlign;
    const auto to =
        (reinterpret_cast<std::uintptr_t>(p) + bytes + kBlockAlign - 1) / kBlockAlign * kBlockAlign;
    // Linux 5.14 and later; older ones say EINVAL, which changes nothing.
    madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#endif
}

struct Block {
    std::uint8_t* data;
    std::size_t capacity;
    std::size_t touched;  // bytes from the start that an owner has (most likely) written
};

class Pool {
  public:
    std::uint8_t* take(std::size_t bytes, ScratchUse use) {
        Block b{};
        {
            const std::lock_guard lock(mutex_);
            auto best = free_.end();
            for (auto it = free_.begin(); it != free_.end(); ++it) {
                if (it->capacity < bytes) continue;
                if (best == free_.end() || better(*it, *best, use)) best = it;
            }
            if (best != free_.end()) {
                b = *best;
                free_.erase(best);
                pooled_ -= held(b);
            }
        }
        if (!b.data) {
            // Rounded up to whole steps below, which would wrap past the largest size.
            if (bytes > std::numeric_limits<std::size_t>::max() - kBlockAlign) {
                throw std::bad_alloc();
            }
            const std::size_t capacity =
                std::max(kMinBlockBytes, (bytes + kBlockAlign - 1) / kBlockAlign * kBlockAlign);
            b = {allocate_block(capacity), capacity, 0};
        }
        if (use == ScratchUse::Whole && bytes > b.touched) {
            prefault(b.data + b.touched, bytes - b.touched);
            b.touched = bytes;
        }
        try {
            const std::lock_guard lock(mutex_);
            lent_.push_back(b);
        } catch (...) {
            free_block(b.data);
            throw;
        }
        return b.data;
    }

    void give_back(std::uint8_t* data) noexcept {
        // Evicted blocks are freed under the lock: collecting them would allocate, which this
        // must not.
        {
            const std::lock_guard lock(mutex_);
            const auto it = std::find_if(lent_.begin(), lent_.end(),
                                         [data](const Block& b) { return b.data == data; });
            if (it == lent_.end()) return;
            const Block b = *it;
            lent_.erase(it);
            try {
                free_.push_back(b);
            } catch (...) {
                free_block(b.data);  // no room to keep it: it goes back to the system
                return;
            }
            pooled_ += held(b);
            while (pooled_ > kMaxPooledBytes) {  // oldest first
                pooled_ -= held(free_.front());
                free_block(free_.front().data);
                free_.erase(free_.begin());
            }
        }
    }

    void clear() {
        std::vector<Block> all;
        {
            const std::lock_guard lock(mutex_);
            all.swap(free_);
            pooled_ = 0;
        }
        for (const Block& e : all) free_block(e.data);
    }

  private:
    // What a free block is counted as holding: at least one step, as a sparse owner's bytes are
    // not known.
    static std::size_t held(const Block& b) { return std::max(b.touched, kBlockAlign); }

    // Whether a is a better pick than b for this use; among equals the smaller block, so a large
    // one stays for a large request.
    static bool better(const Block& a, const Block& b, ScratchUse use) {
        if (a.touched != b.touched) {
            return use == ScratchUse::Whole ? a.touched > b.touched : a.touched < b.touched;
        }
        return a.capacity < b.capacity;
    }

    std::mutex mutex_;
    std::vector<Block> free_;  // oldest first
    std::vector<Block> lent_;
    std::size_t pooled_ = 0;  // touched bytes of the free blocks
};

// Never destroyed: blocks may still come back during static destruction.
Pool& pool() {
    static Pool* p = new Pool;
    return *p;
}

}  // namespace

std::uint8_t* take_scratch(std::size_t bytes, ScratchUse use) {
    return pool().take(bytes, use);
}

void give_back_scratch(std::uint8_t* block) noexcept {
    if (block) pool().give_back(block);
}

void release_scratch() {
    pool().clear();
}

ScratchBuffer::ScratchBuffer(std::size_t bytes, ScratchUse use)
    : data_(take_scratch(bytes, use)), size_(bytes) {}

ScratchBuffer::~ScratchBuffer() {
    give_back_scratch(data_);
}

ScratchBuffer::ScratchBuffer(ScratchBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

ScratchBuffer& ScratchBuffer::operator=(ScratchBuffer&& other) noexcept {
    if (this != &other) {
        give_back_scratch(data_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

}  // namespace orv
