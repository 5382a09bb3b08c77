#pragma once
// The glossy rounded progress bar with a busy animation. UI thread only; ticks are UI timers.

#include <QColor>
#include <QImage>
#include <QWidget>
#include <array>

namespace orv::controls {

struct MeterOptions {
    int width = 680;
    int height = 24;
    int radius = 12;
    QColor bg_color{0x18, 0x18, 0x18};
    std::array<int, 4> gloss_top{255, 255, 255, 32};
    std::array<int, 4> gloss_bottom{0, 0, 0, 96};
    QColor grad_a{0x60, 0xa5, 0xfa};
    QColor grad_b{0xa7, 0x8b, 0xfa};
    QColor grad_c{0x7c, 0x3a, 0xed};
};

class OrvMeter : public QWidget {
    Q_OBJECT
public:
    OrvMeter(QWidget* master, MeterOptions options = {});

    void set(double frac);               // clamped to [0, 1]
    void start(int duration_ms = 2200);  // no-op when already running
    void stop();                         // ends the animation, empty bar
    using QWidget::resize;
    void resize(int width);              // at least 10; same width: nothing happens

    double frac() const;
    bool running() const;
    int cycle_ms() const;
    int bar_width() const;
    static double _ease(double t);
};

}  // namespace orv::controls
