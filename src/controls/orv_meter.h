#pragma once
// The glossy rounded progress bar with a busy animation. UI thread only; ticks are UI timers.

#include <QColor>
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <array>
#include <chrono>

#include "controls/palette.h"
#include "controls/raster.h"

namespace orv::controls {

struct MeterOptions {
    int width = 680;
    int height = 24;
    int radius = 12;
    QColor bg_color = palette::kField;
    std::array<int, 4> gloss_top{255, 255, 255, 32};
    std::array<int, 4> gloss_bottom{0, 0, 0, 96};
    QColor grad_a = palette::kMeterLeft;
    QColor grad_b = palette::kMeterMiddle;
    QColor grad_c = palette::kMeterRight;
};

class OrvMeter : public QWidget {
    Q_OBJECT
  public:
    OrvMeter(QWidget* master, MeterOptions options = {});

    void set(double frac);               // clamped to [0, 1]
    void start(int duration_ms = 2200);  // no-op when already running
    void stop();                         // ends the animation, empty bar
    using QWidget::resize;
    void resize(int width);  // at least 10; same width: nothing happens

    double frac() const;
    bool running() const;
    int cycle_ms() const;
    int bar_width() const;
    static double _ease(double t);

    // One animation step: shows the eased position in the cycle and schedules the next step in
    // 16 ms; does nothing once the animation has stopped.
    void _tick();

    // The pictures, in device pixels (logical size times the device pixel ratio).
    const raster::Image& background() const { return bg_; }
    const raster::Image& gradient() const { return grad_; }
    const raster::Image& fill() const { return fill_; }  // empty when no fill is shown
    std::chrono::steady_clock::time_point started_at() const { return t0_; }
    int renders() const { return renders_; }  // full re-renderings so far

    // The rendering steps on their own, for any size (all in device pixels).
    static raster::Image _render_bg(int w, int h, int r, const MeterOptions& o,
                                    int outline_width = 1);
    static raster::Image _render_grad(int w, int h, const MeterOptions& o);
    static raster::Image _gloss_layer(int w, int h, const std::array<int, 4>& top,
                                      const std::array<int, 4>& bottom);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void _render_all();

    MeterOptions opts_;
    int w_ = 0, h_ = 0, r_ = 0;
    double frac_ = 0.0;
    bool running_ = false;
    std::chrono::steady_clock::time_point t0_{};
    int duration_ms_ = 2200;
    double dpr_ = 1.0;  // device pixel ratio the pictures were rendered at
    raster::Image bg_, grad_, fill_;
    QImage bg_shown_, fill_shown_;
    QTimer tick_timer_;
    int renders_ = 0;
};

}  // namespace orv::controls
