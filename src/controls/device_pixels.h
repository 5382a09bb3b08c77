#pragma once
// Pictures of the controls are drawn in device pixels, so a 200 % screen gets sharp edges while
// every size the controls talk about stays in logical pixels.

#include <QPalette>
#include <QWidget>
#include <cmath>

namespace orv::controls::detail {

inline int device_px(int logical, double dpr) {
    return static_cast<int>(std::lround(logical * dpr));
}

// Outline width in device pixels: one logical pixel, never less than one device pixel.
inline int outline_px(double dpr) {
    return dpr > 1.0 ? device_px(1, dpr) : 1;
}

// The surface around a control's rounded picture takes its parent's colour, read once, so the
// transparent corners blend in.
inline void take_parent_background(QWidget* self, const QWidget* parent) {
    const QColor parent_bg = parent ? parent->palette().color(parent->backgroundRole())
                                    : self->palette().color(QPalette::Window);
    QPalette pal = self->palette();
    pal.setColor(QPalette::Window, parent_bg);
    self->setPalette(pal);
    self->setAutoFillBackground(true);
}

}  // namespace orv::controls::detail
