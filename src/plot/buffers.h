#pragma once
// Large scratch memory for figures and their PNG encoding, kept for reuse.
//
// The first write to freshly mapped memory is slow on the machines this runs on (a page fault and
// a zeroed page for every 4 KiB), so the big buffers come from a pool: allocated once and handed
// back when their owner is done, for the next figure of the job. Thread-safe.

#include <QImage>
#include <cstddef>
#include <cstdint>

namespace orv::plot {

// Move-only owner of one pooled block of at least `bytes` bytes (contents undefined).
class ScratchBuffer {
  public:
    explicit ScratchBuffer(std::size_t bytes);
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
    std::size_t capacity_ = 0;
};

// An RGB32 image of the given size whose pixels live in a pooled block; the block returns to the
// pool when the last copy of the image is gone. Contents undefined.
QImage pooled_image(int width, int height);

}  // namespace orv::plot
