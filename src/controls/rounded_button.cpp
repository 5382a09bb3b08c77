/*
 * Renders a push button's rounded face into a cached picture and paints the caption over it. Each
 * colour change goes through _draw, which rebuilds the picture, fixes the widget's size and
 * schedules a repaint; paintEvent then puts picture and text on screen. Pointer events choose the
 * face: hover on enter, normal on leave, active on a left press. A left release after such a press
 * runs the command, then shows the hover face.
 */
#include "controls/rounded_button.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include "controls/device_pixels.h"
#include "controls/raster.h"
#include "controls/ui_font.h"

namespace orv::controls {

RoundedButton::RoundedButton(QWidget* master, ButtonOptions options)
    : QWidget(master), opts_(std::move(options)) {
    // A font in the options counts only when font_set is true; otherwise it is replaced here.
    if (!opts_.font_set) opts_.font = ui_font(10, 14, /*bold=*/true);
    setFont(opts_.font);
    setFocusPolicy(Qt::NoFocus);

    detail::take_parent_background(this, master);

    _draw(opts_.bg);
}

// Stores the flag without a redraw, because no face depends on it. _on_release reads it, so a
// change made while the button is held still counts.
void RoundedButton::set_state(State state) {
    state_ = state;
}
RoundedButton::State RoundedButton::state() const {
    return state_;
}
QColor RoundedButton::face() const {
    return face_;
}
QImage RoundedButton::picture() const {
    return picture_;
}

void RoundedButton::_draw(const QColor& fill) {
    const QFontMetrics fm(opts_.font, this);
    const int w = fm.horizontalAdvance(opts_.text) + 2 * opts_.padding.width();
    const int h = fm.lineSpacing() + 2 * opts_.padding.height();

    // Layout sizes are logical pixels, the picture's are device pixels; tagging the picture with
    // the ratio makes drawImage scale it back to logical size.
    const double dpr = devicePixelRatioF();
    const int dw = detail::device_px(w, dpr), dh = detail::device_px(h, dpr);
    raster::Image img = raster::transparent(dw, dh);
    raster::rounded_rectangle(img, {0, 0, dw - 1, dh - 1}, detail::device_px(opts_.radius, dpr),
                              raster::from_qcolor(fill), raster::from_qcolor(opts_.border),
                              detail::outline_px(dpr));
    picture_ = raster::to_qimage(img);
    picture_.setDevicePixelRatio(dpr);
    face_ = fill;

    setFixedSize(w, h);
    update();
}

void RoundedButton::paintEvent(QPaintEvent*) {
    if (picture_.devicePixelRatio() != devicePixelRatioF()) _draw(face_);
    QPainter p(this);
    p.drawImage(QPointF(0, 0), picture_);
    p.setPen(opts_.fg);
    p.setFont(opts_.font);
    // Caption centred on (w // 2, h // 2).
    p.drawText(QRect(0, 0, width() / 2 * 2, height() / 2 * 2), Qt::AlignCenter, opts_.text);
}

void RoundedButton::enterEvent(QEnterEvent*) {
    _draw(opts_.hover);
}
void RoundedButton::leaveEvent(QEvent*) {
    _draw(opts_.bg);
}

void RoundedButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    pressed_ = true;
    _draw(opts_.active);
}

void RoundedButton::mouseReleaseEvent(QMouseEvent* event) {
    // Qt delivers the release to the pressed widget even when the pointer was dragged off it.
    if (event->button() != Qt::LeftButton || !pressed_) return;
    // Cleared before the command runs, since the button may be gone afterwards.
    pressed_ = false;
    _on_release();
}

void RoundedButton::_on_release() {
    QPointer<RoundedButton> alive(this);
    if (state_ == State::Normal && opts_.command) {
        // A copy, so the function object outlives the call even if the button does not.
        const auto command = opts_.command;
        command();
    }
    // The command may have destroyed the window holding this button.
    if (!alive) return;
    _draw(opts_.hover);
}

}  // namespace orv::controls
