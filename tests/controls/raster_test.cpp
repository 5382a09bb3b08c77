/*
 * Checks the pixel routines that the controls draw with, on pictures small enough to work out by
 * hand. Shapes are drawn into pictures or masks, masks then steer pasting and alpha, and the
 * resampler is compared with values computed from its own kernel function. The tests share no
 * state: they build their pictures locally and read single pixels back. Expected values are exact
 * wherever the arithmetic is in whole bytes, and a small tolerance is allowed only where Lanczos
 * weights are rounded.
 */
#include "controls/raster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace orv::controls::raster {
namespace {

constexpr Rgba kRed{255, 0, 0, 255};

// Counts full coverage only; a partly covered edge pixel, 1 to 254, adds nothing.
int count_full_in_row(const Mask& m, int y) {
    int n = 0;
    for (int x = 0; x < m.width(); ++x) n += m.value(x, y) == 255;
    return n;
}

TEST(Raster, NewPicturesAreFullyTransparent) {
    const Image img = transparent(3, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(img.pixel(x, y), Rgba{}) << x << "," << y;
}

TEST(Raster, DrawingWritesColourAndAlphaWithoutBlending) {
    // The low alphas tell writing from blending: composited over opaque red, either colour would
    // come out with alpha 255 instead of 40 or 7.
    const Rgba fill{10, 20, 30, 40}, outline{200, 100, 50, 7};
    Image img = solid(20, 12, kRed);
    // Both corners of a box belong to it: columns 2 to 17 and rows 2 to 9 are drawn, so column 17
    // carries the outline and column 18 keeps its red.
    rounded_rectangle(img, {2, 2, 17, 9}, 2, fill, outline);
    EXPECT_EQ(img.pixel(9, 5), fill);      // interior
    EXPECT_EQ(img.pixel(9, 2), outline);   // top edge, straight part
    EXPECT_EQ(img.pixel(17, 6), outline);  // right edge
    EXPECT_EQ(img.pixel(2, 6), outline);   // left edge
    EXPECT_EQ(img.pixel(9, 3), fill);      // just inside the 1-pixel outline
    EXPECT_EQ(img.pixel(1, 5), kRed);      // outside the box
    EXPECT_EQ(img.pixel(18, 5), kRed);
    // The rounded-off corner pixel is only partly covered: it keeps some of its old red.
    EXPECT_GT(img.pixel(2, 2).a, outline.a);
    // Coverage mixes the old alpha 255 with the outline's 7, so the result must lie strictly
    // between the two.
    EXPECT_LT(img.pixel(2, 2).a, 255);

    // Outline only leaves the inside alone; fill only has no ring.
    Image ring = solid(20, 12, kRed);
    rounded_rectangle(ring, {2, 2, 17, 9}, 2, std::nullopt, outline);
    EXPECT_EQ(ring.pixel(9, 5), kRed);
    EXPECT_EQ(ring.pixel(9, 2), outline);
    Image plain = solid(20, 12, kRed);
    rounded_rectangle(plain, {2, 2, 17, 9}, 2, fill);
    EXPECT_EQ(plain.pixel(9, 2), fill);
}

TEST(Raster, RadiusZeroIsASquareRectangleAndEmptyBoxesDrawNothing) {
    Mask m(6, 6);
    rounded_rectangle(m, {1, 1, 4, 4}, 0, std::uint8_t{255});
    EXPECT_EQ(m.value(1, 1), 255);
    EXPECT_EQ(m.value(4, 4), 255);
    EXPECT_EQ(m.value(0, 0), 0);
    EXPECT_EQ(m.value(5, 5), 0);

    Mask none(6, 6);
    // The first box has its right edge left of its left edge (3 < 4), the second its bottom above
    // its top. Neither may be swapped into order and drawn.
    rounded_rectangle(none, {4, 1, 3, 4}, 2, std::uint8_t{255});
    rounded_rectangle(none, {1, 4, 4, 3}, 2, std::uint8_t{255});
    for (int y = 0; y < 6; ++y) EXPECT_EQ(count_full_in_row(none, y), 0);
}

TEST(Raster, BoxPartsOutsideThePictureAreLost) {
    struct Case {
        Box box;
        std::vector<std::pair<int, int>> covered;
        std::vector<std::pair<int, int>> untouched;
    };
    // Radius 0 makes corner pixels fully covered, so the clipped area can be checked right up to
    // its edge. In the third case the box spans rows 2 to 5 and sticks out on both sides, so rows
    // 1 and 6 must stay 0.
    const std::vector<Case> cases = {
        {{-5, -5, 4, 4}, {{0, 0}, {4, 4}, {3, 0}}, {{5, 5}, {5, 0}}},
        {{5, 5, 30, 30}, {{9, 9}, {5, 9}}, {{4, 9}, {5, 4}}},
        {{-3, 2, 30, 5}, {{0, 3}, {9, 3}}, {{0, 1}, {0, 6}}},
        {{-40, -40, -20, -20}, {}, {{0, 0}}},
        {{20, 20, 40, 40}, {}, {{9, 9}}},
    };
    for (const auto& c : cases) {
        Mask m(10, 10);
        // Fill and outline have the same value, so a covered pixel reads 255 whether it lies on
        // the ring or inside it.
        rounded_rectangle(m, c.box, 0, std::uint8_t{255}, std::uint8_t{255});
        for (auto [x, y] : c.covered) EXPECT_EQ(m.value(x, y), 255) << x << "," << y;
        for (auto [x, y] : c.untouched) EXPECT_EQ(m.value(x, y), 0) << x << "," << y;
    }
}

TEST(Raster, PasteThroughMaskRoundsToNearest) {
    struct Case {
        std::uint8_t src, dst, m, want;
    };
    // The result is (src * m + dst * (255 - m)) / 255, rounded to nearest. With src 1 and dst 0,
    // mask 128 gives 0.502 and so 1, while mask 127 gives 0.498 and so 0. With 200 over 100, mask
    // 3 gives 101.18 and so 101.
    const Case cases[] = {
        {255, 0, 255, 255}, {255, 0, 0, 0},     {1, 0, 128, 1},     {1, 0, 127, 0},
        {200, 100, 1, 100}, {200, 100, 3, 101}, {0, 255, 128, 127}, {255, 0, 128, 128},
    };
    for (const auto& c : cases) {
        // All four channels hold the same number, which also shows that alpha is mixed through the
        // mask just like a colour.
        Image dst = solid(1, 1, {c.dst, c.dst, c.dst, c.dst});
        const Image src = solid(1, 1, {c.src, c.src, c.src, c.src});
        paste(dst, src, 0, 0, Mask(1, 1, c.m));
        const Rgba want{c.want, c.want, c.want, c.want};
        EXPECT_EQ(dst.pixel(0, 0), want) << int(c.src) << " " << int(c.dst) << " " << int(c.m);
    }
}

TEST(Raster, PasteAtAnOffsetClipsToTheDestination) {
    Image dst = transparent(4, 4);
    // The 3 x 3 source lands on columns 2 to 4 and rows -1 to 1, of which columns 2 and 3 of rows
    // 0 and 1 exist. The last two checks lie just below and just left of that area.
    paste(dst, solid(3, 3, kRed), 2, -1, Mask(3, 3, 255));
    EXPECT_EQ(dst.pixel(2, 0), kRed);
    EXPECT_EQ(dst.pixel(3, 1), kRed);
    EXPECT_EQ(dst.pixel(3, 2), Rgba{});
    EXPECT_EQ(dst.pixel(1, 0), Rgba{});
}

TEST(Raster, SourceOverWithStraightAlpha) {
    struct Case {
        Rgba src, dst, want;
    };
    // In the fourth case alpha is 128 + 128 * 127 / 255 = 191.75, so 192. Red is 255 * 128 /
    // 191.75 = 170 and blue 255 * 63.75 / 191.75 = 85: colours are divided by the resulting alpha,
    // which is why the result is not simply half and half.
    const Case cases[] = {
        {kRed, {0, 0, 255, 255}, kRed},              // opaque layer replaces
        {{9, 9, 9, 0}, {1, 2, 3, 4}, {1, 2, 3, 4}},  // transparent layer leaves alone
        {{9, 9, 9, 0}, {1, 2, 3, 0}, {0, 0, 0, 0}},  // nothing anywhere
        {{255, 0, 0, 128}, {0, 0, 255, 128}, {170, 0, 85, 192}},
        {{255, 255, 255, 40}, {96, 165, 250, 255}, {121, 179, 251, 255}},
        {{200, 100, 0, 128}, {0, 0, 0, 0}, {200, 100, 0, 128}},  // colour kept over transparency
    };
    for (const auto& c : cases) {
        Image dst = solid(1, 1, c.dst);
        alpha_composite(dst, solid(1, 1, c.src));
        EXPECT_EQ(dst.pixel(0, 0), c.want);
    }
}

TEST(Raster, CropAlphaAndPutAlpha) {
    Image img = transparent(4, 3);
    img.set_pixel(1, 1, {1, 2, 3, 4});
    img.set_pixel(3, 2, {5, 6, 7, 8});
    // The arguments are left, top, width and height. Source pixel (3, 2) therefore moves to (2,
    // 1), and the column past the edge is filled with transparent pixels.
    const Image part = crop(img, 1, 1, 4, 2);  // reaches one column past the right edge
    ASSERT_EQ(part.width(), 4);
    ASSERT_EQ(part.height(), 2);
    EXPECT_EQ(part.pixel(0, 0), (Rgba{1, 2, 3, 4}));
    EXPECT_EQ(part.pixel(2, 1), (Rgba{5, 6, 7, 8}));
    EXPECT_EQ(part.pixel(3, 1), Rgba{});

    EXPECT_EQ(alpha(img).value(3, 2), 8);
    Image copy = img;
    // Only alpha is replaced; colours stay, even under pixels that were fully transparent.
    put_alpha(copy, Mask(4, 3, 99));
    EXPECT_EQ(copy.pixel(1, 1), (Rgba{1, 2, 3, 99}));
    EXPECT_EQ(copy.pixel(0, 0), (Rgba{0, 0, 0, 99}));
}

TEST(Raster, LanczosKernelValues) {
    struct Case {
        double x, want;
    };
    // sinc(x) sinc(x / 3) worked out by hand.
    const double pi = std::numbers::pi;
    // The kernel is 0 at the whole numbers other than 0 and from a distance of 3 outwards, and it
    // is symmetric, so negative positions are tried too. At -1.5 the factors are -2 / (3 pi) and 2
    // / pi.
    const Case cases[] = {
        {0.0, 1.0},
        {1.0, 0.0},
        {-2.0, 0.0},
        {3.0, 0.0},
        {4.5, 0.0},
        {0.5, (2 / pi) * (std::sin(pi / 6) / (pi / 6))},
        {-1.5, (-2 / (3 * pi)) * (2 / pi)},
        {2.5, (2 / (5 * pi)) * (std::sin(5 * pi / 6) / (5 * pi / 6))},
    };
    for (const auto& c : cases) EXPECT_NEAR(lanczos3(c.x), c.want, 1e-12) << c.x;
}

Image grey_row(const std::vector<int>& values) {
    Image img(static_cast<int>(values.size()), 1);
    for (int x = 0; x < img.width(); ++x) {
        const auto v = static_cast<std::uint8_t>(values[x]);
        img.set_pixel(x, 0, {v, v, v, 255});
    }
    return img;
}

TEST(Raster, LanczosDoublingAnImpulseGivesTheKernelWeights) {
    std::vector<int> row(20, 0);
    row[10] = 255;
    const Image out = resize_lanczos(grey_row(row), 40, 1);
    // Pixels 14 and 27 are centred 3.25 source pixels from the impulse, just beyond the kernel's
    // reach of 3, so the loop covers the whole response and one dark pixel on either side.
    for (int i = 14; i < 28; ++i) {
        // Output pixel i is centred at (i + 0.5) / 2 in source pixels.
        const double centre = (i + 0.5) / 2;
        double sum = 0;
        for (int j = 0; j < 20; ++j) sum += lanczos3(j + 0.5 - centre);
        // Dividing by the sum makes the weights add up to one, so brightness is kept. The clamp is
        // needed because the kernel's side lobes are negative.
        const double w = lanczos3(10.5 - centre) / sum;
        const long want = std::clamp(std::lround(255 * w), 0L, 255L);
        EXPECT_NEAR(out.pixel(i, 0).r, want, 1) << i;
        EXPECT_EQ(out.pixel(i, 0).a, 255);
    }
}

TEST(Raster, LanczosKeepsPicturesAtTheSameSizeAndFlatAreasFlat) {
    Image img(5, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            img.set_pixel(x, y, {std::uint8_t(x * 50), std::uint8_t(y * 60), 7, 255});
    const Image same = resize_lanczos(img, 5, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(same.pixel(x, y), img.pixel(x, y));

    // Weights that add up to one leave a constant unchanged, alpha 200 included, even when one
    // axis grows and the other shrinks.
    const Image flat = resize_lanczos(solid(7, 5, {10, 120, 240, 200}), 16, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 16; ++x) EXPECT_EQ(flat.pixel(x, y), (Rgba{10, 120, 240, 200}));

    EXPECT_TRUE(resize_lanczos(img, 0, 3).empty());
    EXPECT_TRUE(resize_lanczos(Image{}, 3, 3).empty());
}

TEST(Raster, LanczosShrinkingAveragesInsteadOfSampling) {
    // Every third pixel lit; shrinking by three must give about a third of the light, not pick
    // the lit pixels that happen to sit under the output centres.
    std::vector<int> row(60);
    for (int x = 0; x < 60; ++x) row[x] = x % 3 == 1 ? 255 : 0;
    const Image out = resize_lanczos(grey_row(row), 20, 1);
    // A third of 255 is 85. Widened by three, the kernel reaches 9 source pixels each way, so
    // output 3, centred at 10.5, is the first whose window stays inside the row, and output 16 the
    // last.
    for (int x = 3; x < 17; ++x) EXPECT_NEAR(out.pixel(x, 0).r, 85, 3) << x;
}

TEST(Raster, LanczosLetsNoColourBleedFromTransparentPixels) {
    Image img(8, 8);
    // The right half is green but has alpha 0. Colours averaged without regard to alpha would let
    // that green into the pixels along the seam.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) img.set_pixel(x, y, x < 4 ? kRed : Rgba{0, 255, 0, 0});
    for (const auto& [w, h] : {std::pair{3, 3}, std::pair{13, 5}}) {
        const Image out = resize_lanczos(img, w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (out.pixel(x, y).a > 0) {
                    EXPECT_EQ(out.pixel(x, y).g, 0) << w << " " << x;
                }
    }
}

TEST(Raster, QImageConversions) {
    Image img(2, 1);
    img.set_pixel(0, 0, {200, 100, 50, 128});
    img.set_pixel(1, 0, {1, 2, 3, 0});
    const QImage straight = to_qimage(img);
    EXPECT_EQ(straight.format(), QImage::Format_RGBA8888);
    EXPECT_EQ(straight.pixelColor(0, 0), QColor(200, 100, 50, 128));
    const Image back = from_qimage(straight);
    EXPECT_EQ(back.pixel(0, 0), img.pixel(0, 0));
    // The colour of a fully transparent pixel survives the round trip because this format stores
    // straight alpha; premultiplying would turn it into 0.
    EXPECT_EQ(back.pixel(1, 0), img.pixel(1, 0));

    const QImage pre = to_qimage_premultiplied(img);
    // Premultiplied red is 200 * 128 / 255 = 100.4, stored as 100; green and blue become 50 and 25
    // in the same way.
    EXPECT_EQ(reinterpret_cast<const QRgb*>(pre.constScanLine(0))[0], qRgba(100, 50, 25, 128));
    EXPECT_EQ(from_qcolor(QColor("#60a5fa")), (Rgba{0x60, 0xa5, 0xfa, 255}));
    EXPECT_TRUE(from_qimage(QImage()).empty());
}

}  // namespace
}  // namespace orv::controls::raster
