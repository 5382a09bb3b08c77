#pragma once
// Canvases for the figures, in blocks of the job's scratch pool (common/scratch.h): a canvas
// takes the memory of one that is done, or of the analysis's buffers, instead of fresh pages.
// Thread-safe.

#include <QImage>

#include "common/scratch.h"

namespace orv::plot {

// An RGB32 image of the given size whose pixels live in a pooled block; the block returns to the
// pool when the last copy of the image is gone. Contents undefined.
QImage pooled_image(int width, int height);

}  // namespace orv::plot
