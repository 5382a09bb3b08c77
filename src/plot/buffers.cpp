#include "plot/buffers.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <malloc.h>
#endif

#include "plot/plot.h"

namespace orv::plot {

namespace {

// Blocks are aligned and sized in 2 MiB steps so blocks of nearly equal size are interchangeable.
// They are not advised for transparent huge pages: measured on the virtual machines this runs on,
// huge pages come from memory the host has taken back and stall 0.4 to 0.6 s per 200 MB on first
// touch, in about half the runs; small pages cost a steady 0.07 s.
constexpr std::size_t kBlockAlign = std::size_t{2} << 20;
// Enough for the blocks of one job (two canvas sizes, filtered rows, compressed stream) without
// holding on to more than that.
constexpr std::size_t kMaxPooledBytes = std::size_t{160} << 20;

std::uint8_t* allocate_block(std::size_t capacity) {
#if defined(_WIN32)
    void* p = _aligned_malloc(capacity, kBlockAlign);
    if (!p) throw std::bad_alloc();
#else
    void* p = nullptr;
    if (posix_memalign(&p, kBlockAlign, capacity) != 0) throw std::bad_alloc();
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

struct Block {
    std::uint8_t* data;
    std::size_t capacity;
};

class Pool {
  public:
    Block take(std::size_t bytes) {
        const std::size_t capacity =
            std::max(kBlockAlign, (bytes + kBlockAlign - 1) / kBlockAlign * kBlockAlign);
        {
            std::lock_guard lock(mutex_);
            for (auto it = free_.begin(); it != free_.end(); ++it) {
                if (it->capacity == capacity) {
                    const Block b = *it;
                    free_.erase(it);
                    pooled_ -= b.capacity;
                    return b;
                }
            }
        }
        return {allocate_block(capacity), capacity};
    }

    void give_back(Block b) {
        std::vector<Block> evicted;
        {
            std::lock_guard lock(mutex_);
            free_.push_back(b);
            pooled_ += b.capacity;
            while (pooled_ > kMaxPooledBytes) {  // oldest first
                evicted.push_back(free_.front());
                pooled_ -= free_.front().capacity;
                free_.erase(free_.begin());
            }
        }
        for (const Block& e : evicted) free_block(e.data);
    }

    void clear() {
        std::vector<Block> all;
        {
            std::lock_guard lock(mutex_);
            all.swap(free_);
            pooled_ = 0;
        }
        for (const Block& e : all) free_block(e.data);
    }

  private:
    std::mutex mutex_;
    std::vector<Block> free_;
    std::size_t pooled_ = 0;
};

// Never destroyed: images may still hand blocks back during static destruction.
Pool& pool() {
    static Pool* p = new Pool;
    return *p;
}

void release_image_block(void* info) {
    const std::unique_ptr<Block> block(static_cast<Block*>(info));
    pool().give_back(*block);
}

}  // namespace

ScratchBuffer::ScratchBuffer(std::size_t bytes) {
    const Block b = pool().take(bytes);
    data_ = b.data;
    capacity_ = b.capacity;
    size_ = bytes;
}

ScratchBuffer::~ScratchBuffer() {
    if (data_) pool().give_back({data_, capacity_});
}

ScratchBuffer::ScratchBuffer(ScratchBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ScratchBuffer& ScratchBuffer::operator=(ScratchBuffer&& other) noexcept {
    if (this != &other) {
        if (data_) pool().give_back({data_, capacity_});
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

QImage pooled_image(int width, int height) {
    const qsizetype stride = static_cast<qsizetype>(width) * 4;
    auto block = std::make_unique<Block>(pool().take(static_cast<std::size_t>(stride) * height));
    QImage image(block->data, width, height, stride, QImage::Format_RGB32, release_image_block,
                 block.get());
    if (image.isNull()) {
        pool().give_back(*block);  // Qt refused the size; nothing else holds the block
    } else {
        block.release();  // now owned by the image's cleanup
    }
    return image;
}

void release_cached_buffers() {
    pool().clear();
}

}  // namespace orv::plot
