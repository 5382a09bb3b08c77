#include "plot/buffers.h"

#include <cstddef>

#include "plot/plot.h"

namespace orv::plot {

namespace {

void release_image_block(void* block) {
    give_back_scratch(static_cast<std::uint8_t*>(block));
}

}  // namespace

QImage pooled_image(int width, int height) {
    const qsizetype stride = static_cast<qsizetype>(width) * 4;
    std::uint8_t* block = take_scratch(static_cast<std::size_t>(stride) * height);
    QImage image(block, width, height, stride, QImage::Format_RGB32, release_image_block, block);
    // Qt refused the size: nothing else holds the block.
    if (image.isNull()) give_back_scratch(block);
    return image;
}

}  // namespace orv::plot
