// Cuts the application icon out of the logo: the emblem, its corners made transparent, resampled
// with the controls' Lanczos filter to each size asked for. Run by the build:
//   make_icons LOGO.png OUT_DIR SIZE...   writes OUT_DIR/orv_<SIZE>.png, and OUT_DIR/orv.ico
//                                         holding every size (the Windows programs' icon)
//   make_icons --installer LOGO.png OUT_DIR  writes the Windows installer's pictures:
//                                         OUT_DIR/welcome.bmp (164 x 314, its welcome and finish
//                                         pages) and OUT_DIR/header.bmp (150 x 57, the others)
// The emblem is 340 pixels wide in the logo, so larger sizes would only be blown up: refused.

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "../make_logo/emblem.h"
#include "controls/raster.h"

namespace {

namespace raster = orv::controls::raster;
using namespace orv::logo;

// Signed distance from (px, py) to the edge of the emblem's rounded square (negative inside), in
// the cut-out's own coordinates.
double emblem_distance(double px, double py) {
    const double half = kEmblemSize / 2.0;
    const double r = kEmblemSize * kEmblemRadius;
    const double qx = std::abs(px - half) - half + r;
    const double qy = std::abs(py - half) - half + r;
    if (qx > 0 && qy > 0) return std::hypot(qx, qy) - r;
    return std::max(qx, qy) - r;
}

// The emblem with transparent corners. Its anti-aliased edge was blended onto the dark background
// when the logo was painted; taking the background back out keeps a dark fringe off light panels.
raster::Image cut_emblem(const QImage& logo) {
    raster::Image img =
        raster::from_qimage(logo.copy(kEmblemX, kEmblemY, kEmblemSize, kEmblemSize));
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            const double cover = std::clamp(0.5 - emblem_distance(x + 0.5, y + 0.5), 0.0, 1.0);
            if (cover >= 1.0) continue;
            raster::Rgba p = img.pixel(x, y);
            if (cover * 255 < 1.0) {
                img.set_pixel(x, y, {});
                continue;
            }
            auto unmix = [cover](std::uint8_t seen) {
                const double c = (seen - (1.0 - cover) * kBackgroundGrey) / cover;
                return static_cast<std::uint8_t>(std::clamp(std::lround(c), 0L, 255L));
            };
            p = {unmix(p.r), unmix(p.g), unmix(p.b),
                 static_cast<std::uint8_t>(std::lround(cover * 255))};
            img.set_pixel(x, y, p);
        }
    }
    return img;
}

void put_u16(QByteArray& b, unsigned v) {
    b.append(static_cast<char>(v & 0xff));
    b.append(static_cast<char>((v >> 8) & 0xff));
}
void put_u32(QByteArray& b, std::uint32_t v) {
    put_u16(b, v & 0xffff);
    put_u16(b, v >> 16);
}

// An icon file whose images are PNG files, as Windows has read them since Vista: a directory of
// 16-byte entries, then the images.
QByteArray ico_file(const std::vector<std::pair<int, QByteArray>>& pngs) {
    QByteArray ico;
    put_u16(ico, 0);
    put_u16(ico, 1);  // an icon, not a cursor
    put_u16(ico, static_cast<unsigned>(pngs.size()));
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(pngs.size());
    for (const auto& [size, png] : pngs) {
        ico.append(static_cast<char>(size >= 256 ? 0 : size));  // 0 stands for 256
        ico.append(static_cast<char>(size >= 256 ? 0 : size));
        ico.append('\0');  // no palette
        ico.append('\0');
        put_u16(ico, 1);   // planes
        put_u16(ico, 32);  // bits per pixel
        put_u32(ico, static_cast<std::uint32_t>(png.size()));
        put_u32(ico, offset);
        offset += static_cast<std::uint32_t>(png.size());
    }
    for (const auto& entry : pngs) ico.append(entry.second);
    return ico;
}

// The picture on a white ground, as 24-bit BMP (what the installer's pages take).
bool save_bmp(const raster::Image& picture, const QString& file) {
    QImage out(picture.width(), picture.height(), QImage::Format_RGB888);
    out.fill(Qt::white);
    QPainter(&out).drawImage(0, 0, raster::to_qimage(picture));
    return out.save(file, "BMP");
}

// The whole logo on its own dark ground at the top of the welcome page's side panel, and the
// emblem at the right of the other pages' white header.
int make_installer_pictures(const QImage& logo, const raster::Image& emblem, const QString& dir) {
    constexpr int kPanelW = 164, kPanelH = 314, kHeaderW = 150, kHeaderH = 57, kMark = 44;
    const auto grey = static_cast<std::uint8_t>(kBackgroundGrey);
    raster::Image panel = raster::solid(kPanelW, kPanelH, {grey, grey, grey, 255});
    const int logo_h = kPanelW * kHeight / kWidth;
    const raster::Image small_logo =
        raster::resize_lanczos(raster::from_qimage(logo), kPanelW, logo_h);
    for (int y = 0; y < logo_h; ++y) {
        for (int x = 0; x < kPanelW; ++x) panel.set_pixel(x, 24 + y, small_logo.pixel(x, y));
    }
    raster::Image header = raster::solid(kHeaderW, kHeaderH, {255, 255, 255, 0});
    const raster::Image mark = raster::resize_lanczos(emblem, kMark, kMark);
    const int left = kHeaderW - kMark - 8, top = (kHeaderH - kMark) / 2;
    for (int y = 0; y < kMark; ++y) {
        for (int x = 0; x < kMark; ++x) header.set_pixel(left + x, top + y, mark.pixel(x, y));
    }
    for (const auto& [picture, name] :
         {std::pair{&panel, "welcome.bmp"}, {&header, "header.bmp"}}) {
        const QString file = dir + QLatin1Char('/') + QLatin1String(name);
        if (!save_bmp(*picture, file)) {
            std::fprintf(stderr, "make_icons: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && QByteArrayView(argv[1]) == "--installer") {
        const QImage logo(QString::fromLocal8Bit(argv[2]));
        const QString dir = QString::fromLocal8Bit(argv[3]);
        if (logo.width() != kWidth || logo.height() != kHeight || !QDir().mkpath(dir)) {
            std::fprintf(stderr, "make_icons: cannot read %s or create %s\n", argv[2], argv[3]);
            return 1;
        }
        return make_installer_pictures(logo, cut_emblem(logo), dir);
    }
    if (argc < 4) {
        std::fprintf(stderr, "usage: make_icons LOGO.png OUT_DIR SIZE...\n");
        return 2;
    }
    const QImage logo(QString::fromLocal8Bit(argv[1]));
    if (logo.width() != kWidth || logo.height() != kHeight) {
        std::fprintf(stderr, "make_icons: %s is not the %d x %d logo\n", argv[1], kWidth, kHeight);
        return 1;
    }
    const QString out_dir = QString::fromLocal8Bit(argv[2]);
    if (!QDir().mkpath(out_dir)) {
        std::fprintf(stderr, "make_icons: cannot create %s\n", argv[2]);
        return 1;
    }
    const raster::Image emblem = cut_emblem(logo);
    std::vector<std::pair<int, QByteArray>> pngs;
    for (int i = 3; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size < 1 || size > kEmblemSize) {
            std::fprintf(stderr, "make_icons: size %s is not from 1 to %d\n", argv[i], kEmblemSize);
            return 2;
        }
        if (size > 256) {
            std::fprintf(stderr, "make_icons: an icon file holds sizes up to 256\n");
            return 2;
        }
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        const QString file = QStringLiteral("%1/orv_%2.png").arg(out_dir).arg(size);
        QFile out(file);
        if (!raster::to_qimage(raster::resize_lanczos(emblem, size, size)).save(&buffer, "PNG") ||
            !out.open(QIODevice::WriteOnly) || out.write(png) != png.size()) {
            std::fprintf(stderr, "make_icons: cannot write %s\n", qPrintable(file));
            return 1;
        }
        pngs.emplace_back(size, png);
    }
    std::sort(pngs.begin(), pngs.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });  // largest first
    QFile ico(out_dir + QStringLiteral("/orv.ico"));
    const QByteArray bytes = ico_file(pngs);
    if (!ico.open(QIODevice::WriteOnly) || ico.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "make_icons: cannot write %s\n", qPrintable(ico.fileName()));
        return 1;
    }
    return 0;
}
