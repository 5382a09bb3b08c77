// Times the per-step work of the progress meter at the main window's size (872 x 26): cutting the
// fill from the gradient, drawing its rounded mask and converting it for display. The floor,
// measured in the same run on the same sizes, is the least any step must do: copying the fill's
// pixels into a fresh displayable picture. Also times painting the whole bar once per step.
// Prints medians in microseconds and their ratios to the floor.

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "controls/orv_meter.h"

using Clock = std::chrono::steady_clock;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double micros(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::micro>(b - a).count();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int ticks = argc > 1 ? std::max(10, std::atoi(argv[1])) : 3000;

    orv::controls::MeterOptions o;
    o.width = 872;
    o.height = 26;
    o.radius = 13;
    orv::controls::OrvMeter meter(nullptr, o);
    meter.resize(872);
    const double dpr = meter.devicePixelRatioF();
    const int dw = static_cast<int>(872 * dpr), dh = static_cast<int>(26 * dpr);

    // Fractions spread over a whole cycle, as the animation visits them.
    std::vector<double> fracs(ticks);
    for (int i = 0; i < ticks; ++i) fracs[i] = orv::controls::OrvMeter::_ease((i % 137) / 137.0);

    std::vector<double> step_us, floor_us, paint_us;
    std::vector<unsigned char> src(static_cast<std::size_t>(dw) * dh * 4, 200);
    QImage target(meter.size() * dpr, QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(dpr);
    long sink = 0;
    for (int i = 0; i < ticks; ++i) {
        const int fw = std::max(1, static_cast<int>(dw * fracs[i]));

        auto t0 = Clock::now();
        QImage copy(fw, dh, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < dh; ++y) std::memcpy(copy.scanLine(y), &src[y * dw * 4], fw * 4);
        auto t1 = Clock::now();
        sink += copy.constBits()[0];
        floor_us.push_back(micros(t0, t1));

        t0 = Clock::now();
        meter.set(fracs[i]);
        t1 = Clock::now();
        step_us.push_back(micros(t0, t1));

        t0 = Clock::now();
        meter.render(&target);
        t1 = Clock::now();
        paint_us.push_back(micros(t0, t1));
    }

    const double floor = median(floor_us), step = median(step_us), paint = median(paint_us);
    std::printf("meter %dx%d device px (dpr %.2f), %d steps\n", dw, dh, dpr, ticks);
    std::printf("floor (copy fill pixels into a new picture): median %8.1f us\n", floor);
    std::printf(
        "step  (crop + mask + conversion):            median %8.1f us  = %5.1f x floor, %.2f %% of "
        "a 16 ms frame\n",
        step, step / floor, step / 160.0);
    std::printf("paint (whole bar, background + fill):        median %8.1f us  = %5.1f x floor\n",
                paint, paint / floor);
    return sink == -1;
}
