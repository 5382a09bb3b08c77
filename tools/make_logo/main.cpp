// Paints the logo: a gradient emblem holding a small waveform, the word "orvalen" and a meter bar,
// all in the main window's palette. make_logo OUT.png [FONT.ttf]
//
// The picture is six times the size the main window shows (1200 x 548 -> 200 x 91) and is scaled
// down to 300 x 137 in the About dialog, so it only ever shrinks.

#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <cstdio>

#include "emblem.h"

namespace {

using orv::logo::kHeight;
using orv::logo::kWidth;
const QColor kBackground{orv::logo::kBackgroundGrey, orv::logo::kBackgroundGrey,
                         orv::logo::kBackgroundGrey};
const QColor kTrack{0x18, 0x18, 0x18};
const QColor kGradA{0x60, 0xa5, 0xfa};
const QColor kGradB{0xa7, 0x8b, 0xfa};
const QColor kGradC{0x7c, 0x3a, 0xed};

// The meter's gradient: a at the left, b at 70 %, c at the right.
QLinearGradient meter_gradient(QPointF from, QPointF to) {
    QLinearGradient g(from, to);
    g.setColorAt(0.0, kGradA);
    g.setColorAt(0.7, kGradB);
    g.setColorAt(1.0, kGradC);
    return g;
}

// Bar heights of the emblem's waveform, as fractions of the tallest: a short burst that swells and
// fades, like a single drum hit with a tail.
constexpr double kBars[] = {0.22, 0.45, 0.78, 1.0, 0.62, 0.86, 0.5, 0.3};

void draw_emblem(QPainter& p, const QRectF& box) {
    const double radius = box.width() * orv::logo::kEmblemRadius;
    QPainterPath shape;
    shape.addRoundedRect(box, radius, radius);
    p.fillPath(shape, meter_gradient(box.topLeft(), box.bottomRight()));

    // Dark bars cut into the gradient, centred on the emblem's middle line.
    const int n = static_cast<int>(std::size(kBars));
    const double inner = box.width() * 0.64;
    const double pitch = inner / n;
    const double bar_w = pitch * 0.62;
    const double max_h = box.height() * 0.62;
    const double left = box.center().x() - inner / 2 + (pitch - bar_w) / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(kBackground);
    for (int i = 0; i < n; ++i) {
        const double h = std::max(bar_w, max_h * kBars[i]);
        const QRectF bar(left + i * pitch, box.center().y() - h / 2, bar_w, h);
        p.drawRoundedRect(bar, bar_w / 2, bar_w / 2);
    }
}

// The word, scaled so its ink fills `box` as far as the box's width or height allows, left-aligned
// and centred vertically.
QRectF draw_word(QPainter& p, const QString& word, const QString& family, const QRectF& box) {
    QFont font(family);
    font.setBold(true);
    font.setPixelSize(200);
    QPainterPath path;
    path.addText(0, 0, font, word);
    const QRectF ink = path.boundingRect();
    const double scale = std::min(box.width() / ink.width(), box.height() / ink.height());
    QTransform t;
    t.translate(box.left() - ink.left() * scale,
                box.center().y() - (ink.top() + ink.height() / 2) * scale);
    t.scale(scale, scale);
    const QPainterPath placed = t.map(path);
    p.fillPath(placed, QColor(Qt::white));
    return placed.boundingRect();
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_logo OUT.png [FONT.ttf]\n");
        return 2;
    }
    QString family = QStringLiteral("DejaVu Sans");
    if (argc >= 3) {
        const int id = QFontDatabase::addApplicationFont(QString::fromLocal8Bit(argv[2]));
        if (id >= 0 && !QFontDatabase::applicationFontFamilies(id).isEmpty()) {
            family = QFontDatabase::applicationFontFamilies(id).first();
        }
    }

    QImage img(kWidth, kHeight, QImage::Format_RGB32);
    img.fill(kBackground);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);

    const QRectF emblem(orv::logo::kEmblemX, orv::logo::kEmblemY, orv::logo::kEmblemSize,
                        orv::logo::kEmblemSize);
    draw_emblem(p, emblem);

    const QRectF word_box(emblem.right() + 70, emblem.top() + 10, kWidth - emblem.right() - 70 - 90,
                          200);
    const QRectF word = draw_word(p, QStringLiteral("orvalen"), family, word_box);

    // A meter under the word, filled to about two thirds, echoing the window's progress bar.
    const double meter_h = 34;
    const QRectF track(word.left(), emblem.bottom() - meter_h - 46, word_box.width(), meter_h);
    p.setPen(Qt::NoPen);
    p.setBrush(kTrack);
    p.drawRoundedRect(track, meter_h / 2, meter_h / 2);
    const QRectF fill(track.left(), track.top(), track.width() * 0.68, meter_h);
    p.setBrush(meter_gradient(track.topLeft(), track.topRight()));
    p.drawRoundedRect(fill, meter_h / 2, meter_h / 2);
    p.end();

    if (!img.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "could not write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
