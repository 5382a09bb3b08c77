/*
 * Turns one PNG into a zoomable, pannable picture and translates points of the widget into picture
 * pixels and readout text. Two values hold the view's position: a zoom relative to the fitted
 * size, and the picture point at the view's centre. _mapping() derives the drawn size and origin
 * from them, and painting and hit testing both go through it, so the readout names the pixel that
 * is drawn there. Wheel, keys and dragging change those values, clamp the centre, ask for a
 * repaint and refresh the readout. Until load() has succeeded the picture is null, and the methods
 * that divide by its size return early.
 */
#include "app/figure_view.h"

#include <QCursor>
#include <QFileInfo>
#include <QImageReader>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "app/readout.h"
#include "controls/palette.h"
#include "controls/ui_font.h"

namespace orv::app {

namespace {

// Ctrl+wheel: one notch is 120 eighths of a degree.
constexpr double kWheelNotch = 120.0;

// Keeps the view from leaving the picture along one axis. With a 1000-pixel picture at scale 2 in
// a 500-pixel view, half is 125, so the centre stays within 125 to 875. A picture that fits is
// held at its middle, and that early return also keeps the bounds given to clamp in order.
double clamp_centre_axis(double centre, double picture_len, double scale, double view_len) {
    const double shown = picture_len * scale;
    if (shown <= view_len) return picture_len / 2;
    const double half = view_len / (2 * scale);
    return std::clamp(centre, half, picture_len - half);
}

}  // namespace

QString no_axes_readout() {
    return QStringLiteral("No readout: this picture does not say what its axes are.");
}

QString outside_plot_readout() {
    return QStringLiteral("Outside the plot: point at the data to read it.");
}

FigureView::FigureView(QWidget* parent, const QString& title, const QString& png_path)
    : QWidget(parent), path_(png_path) {
    setAccessibleName(title);
    setAccessibleDescription(
        QStringLiteral("+ and - zoom, 0 fits, the arrow keys move; the readout below tells the "
                       "values under the pointer"));
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, moves arrive only while a button is down and hovering would give no
    // readout.
    setMouseTracking(true);
    setCursor(Qt::CrossCursor);
    // Qt then erases nothing beforehand, so paintEvent has to cover the whole widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(120, 80);
}

void FigureView::load() {
    if (loaded_) return;
    // Set before the checks, so a refused file is not tried again each time the view is shown.
    loaded_ = true;
    const QString name = QFileInfo(path_).fileName();
    // Only a plain file: a pipe or a device named like a figure could block for ever.
    if (!QFileInfo(path_).isFile()) {
        error_ = QStringLiteral("%1 is missing.").arg(name);
        return;
    }
    QImageReader reader(path_, "png");
    // A rotation noted in the file is not applied, so the picture keeps the width and height
    // checked below.
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) {
        error_ = QStringLiteral("%1 could not be read: %2").arg(name, reader.errorString());
        return;
    }
    // Both limits are needed: 7000 x 6000 passes the side limit, but its 42 million pixels exceed
    // the 36 million allowed.
    if (size.width() > kMaxSide || size.height() > kMaxSide ||
        qint64{size.width()} * size.height() > kMaxPixels) {
        error_ = QStringLiteral("%1 is too large to show (%2 x %3 pixels).")
                     .arg(name)
                     .arg(size.width())
                     .arg(size.height());
        return;
    }
    // Qt's own limit, in megabytes, above ours so ours is the one that speaks.
    reader.setAllocationLimit(static_cast<int>(kMaxPixels * 4 / (1024 * 1024)) + 1);
    QImage img;
    if (!reader.read(&img) || img.isNull()) {
        error_ = QStringLiteral("%1 could not be read: %2").arg(name, reader.errorString());
        return;
    }
    image_ = std::move(img);
    axes_ = plot::read_figure_axes(path_);
    centre_ = QPointF(image_.width() / 2.0, image_.height() / 2.0);
    update();
}

// loaded_ stays set, so a later show does not decode the file again.
void FigureView::release() {
    cache_ = QPixmap();
    image_ = QImage();
    update();
}

// The smaller ratio wins so that both sides fit. A 3200 x 1600 picture in an 800 x 600 view at
// ratio 2 gives min(0.5, 0.75) = 0.5.
double FigureView::_fit_scale() const {
    if (image_.isNull()) return 1;
    const double dpr = devicePixelRatioF();
    return std::min(width() * dpr / image_.width(), height() * dpr / image_.height());
}

double FigureView::device_scale() const {
    return _fit_scale() * zoom_;
}

FigureView::Mapping FigureView::_mapping() const {
    Mapping m;
    m.dpr = devicePixelRatioF();
    if (image_.isNull()) return m;
    const double scale = device_scale();
    m.drawn = QSize(std::max(1, static_cast<int>(std::lround(image_.width() * scale))),
                    std::max(1, static_cast<int>(std::lround(image_.height() * scale))));
    // Taken from the rounded size, not from the scale, so the last pixel ends exactly at the drawn
    // edge: 1001 pixels at 0.5 are drawn as 501, which makes sx about 0.5005.
    m.sx = static_cast<double>(m.drawn.width()) / image_.width();
    m.sy = static_cast<double>(m.drawn.height()) / image_.height();
    // Whole device pixels, so the picture's pixels fall on the screen's.
    m.origin = QPoint(static_cast<int>(std::lround(width() * m.dpr / 2 - centre_.x() * m.sx)),
                      static_cast<int>(std::lround(height() * m.dpr / 2 - centre_.y() * m.sy)));
    return m;
}

// The half pixel aims at the pixel's middle, so pixel_at() on the result gives the same pixel
// back.
QPointF FigureView::widget_point_of(QPoint px) const {
    const Mapping m = _mapping();
    return QPointF((m.origin.x() + (px.x() + 0.5) * m.sx) / m.dpr,
                   (m.origin.y() + (px.y() + 0.5) * m.sy) / m.dpr);
}

std::optional<QPoint> FigureView::pixel_at(QPointF p) const {
    if (image_.isNull()) return std::nullopt;
    const Mapping m = _mapping();
    // Floor, not a plain cast: a point just left of the picture gives -0.5, which a cast would
    // turn into column 0 but floor turns into -1, refused below.
    const auto x = static_cast<int>(std::floor((p.x() * m.dpr - m.origin.x()) / m.sx));
    const auto y = static_cast<int>(std::floor((p.y() * m.dpr - m.origin.y()) / m.sy));
    if (x < 0 || y < 0 || x >= image_.width() || y >= image_.height()) return std::nullopt;
    return QPoint(x, y);
}

QString FigureView::readout_for(QPointF p) const {
    if (image_.isNull()) return {};
    if (!axes_) return no_axes_readout();
    const auto px = pixel_at(p);
    if (!px || !axes_->contains(px->x(), px->y())) return outside_plot_readout();
    return readout_at(*axes_, image_, *px);
}

void FigureView::_clamp_centre() {
    if (image_.isNull()) return;
    const double dpr = devicePixelRatioF(), scale = device_scale();
    centre_.setX(clamp_centre_axis(centre_.x(), image_.width(), scale, width() * dpr));
    centre_.setY(clamp_centre_axis(centre_.y(), image_.height(), scale, height() * dpr));
}

void FigureView::_zoom_to(double zoom, std::optional<QPointF> anchor) {
    if (image_.isNull()) return;
    const double fit_scale = _fit_scale();
    // A small picture may already be fitted at more than kMaxDeviceScale; the limit is then 1,
    // which keeps the clamp's bounds in order and allows no zoom beyond the fit.
    const double most = std::max(1.0, kMaxDeviceScale / fit_scale);
    zoom = std::clamp(zoom, 1.0, most);
    const double dpr = devicePixelRatioF();
    const QPointF view_centre(width() / 2.0, height() / 2.0);
    const QPointF at = anchor.value_or(view_centre);
    // The picture point under the anchor stays there.
    const double old_scale = device_scale();
    // Worked out before zoom_ changes, since device_scale() depends on it. Going from scale 0.5 to
    // 1 at ratio 1, an anchor 100 right of the middle lies 200 picture pixels from the centre, so
    // the new centre moves 100 towards it. Near an edge the clamp may still shift the anchored
    // point.
    const QPointF picture_point = centre_ + (at - view_centre) * dpr / old_scale;
    zoom_ = zoom;
    centre_ = picture_point - (at - view_centre) * dpr / device_scale();
    _clamp_centre();
    update();
    _update_readout();
}

void FigureView::zoom_in() {
    _zoom_to(zoom_ * kZoomStep);
}

void FigureView::zoom_out() {
    _zoom_to(zoom_ / kZoomStep);
}

void FigureView::fit() {
    zoom_ = 1.0;
    centre_ = QPointF(image_.width() / 2.0, image_.height() / 2.0);
    update();
    _update_readout();
}

void FigureView::pan_by(QPointF logical) {
    if (image_.isNull()) return;
    // Logical pixels become device pixels, then picture pixels: 48 at ratio 1 and scale 0.5 move
    // the centre by 96. On an axis where the picture fits, the clamp undoes the move.
    centre_ += logical * devicePixelRatioF() / device_scale();
    _clamp_centre();
    update();
    _update_readout();
}

void FigureView::_update_readout() {
    // Keys can move the view while the pointer is elsewhere; the readout is then left alone.
    if (!underMouse()) return;
    _emit_readout(readout_for(mapFromGlobal(QCursor::pos())));
}

void FigureView::_emit_readout(const QString& text) {
    if (text == last_readout_) return;
    last_readout_ = text;
    emit readout_changed(text);
}

void FigureView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    load();
}

void FigureView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The zoom is relative to the fit, so a new size changes the scale and with it the range
    // allowed for the centre.
    _clamp_centre();
}

void FigureView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), controls::palette::kBackground);
    if (image_.isNull()) {
        p.setPen(controls::palette::kText);
        p.setFont(controls::ui_font(10, 14));
        p.drawText(rect().adjusted(16, 16, -16, -16), Qt::AlignCenter | Qt::TextWordWrap,
                   error_.isEmpty() ? QStringLiteral(u"Loading…") : error_);
        return;
    }
    const Mapping m = _mapping();
    // Drawn in device pixels: one picture pixel lands on whole screen pixels at any ratio.
    p.scale(1 / m.dpr, 1 / m.dpr);
    // Rounded up so a fractional ratio still covers the last partial pixel: 333 at 1.25 is 416.25,
    // taken as 417.
    const QRect view(0, 0, static_cast<int>(std::ceil(width() * m.dpr)),
                     static_cast<int>(std::ceil(height() * m.dpr)));
    if (m.sx < 1.0 || m.sy < 1.0) {
        // Made smaller: once per zoom, averaged so thin lines and text stay legible.
        if (cache_.size() != m.drawn) {
            cache_ = QPixmap();  // the old one goes before the new one is made
            cache_ = QPixmap::fromImage(
                image_.scaled(m.drawn, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        }
        // Panning changes only the origin, so the same scaled copy serves until the drawn size
        // changes.
        p.drawPixmap(m.origin, cache_);
        return;
    }
    // Made larger: straight from the full-size picture, only the part in view, each picture pixel
    // a sharp block.
    cache_ = QPixmap();
    const QRect shown = view.intersected(QRect(m.origin, m.drawn));
    if (shown.isEmpty()) return;
    // Widens the visible part to whole picture pixels. With sx 4, origin -10 and a view 100 wide,
    // x0 is floor(10 / 4) = 2 and x1 is ceil(110 / 4) = 28, so the target runs from -2 to 102 and
    // the cut pixels at the edges keep their full block size.
    const int x0 = static_cast<int>(std::floor((shown.left() - m.origin.x()) / m.sx));
    const int y0 = static_cast<int>(std::floor((shown.top() - m.origin.y()) / m.sy));
    const int x1 = std::min(image_.width(),
                            static_cast<int>(std::ceil((shown.right() + 1 - m.origin.x()) / m.sx)));
    const int y1 = std::min(
        image_.height(), static_cast<int>(std::ceil((shown.bottom() + 1 - m.origin.y()) / m.sy)));
    const QRectF target(m.origin.x() + x0 * m.sx, m.origin.y() + y0 * m.sy, (x1 - x0) * m.sx,
                        (y1 - y0) * m.sy);
    p.drawImage(target, image_, QRectF(x0, y0, x1 - x0, y1 - y0));
}

void FigureView::wheelEvent(QWheelEvent* event) {
    if (!(event->modifiers() & Qt::ControlModifier) || image_.isNull()) {
        // Left to the parent, so a plain wheel turn can still scroll whatever holds this view.
        event->ignore();
        return;
    }
    // Fine-grained wheels send parts of a notch: 60 gives 0.5, a zoom factor of about 1.12.
    // Negative values zoom out.
    const double notches = event->angleDelta().y() / kWheelNotch;
    if (notches != 0) _zoom_to(zoom_ * std::pow(kZoomStep, notches), event->position());
    event->accept();
}

void FigureView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        drag_from_ = event->position();
        setCursor(Qt::ClosedHandCursor);
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void FigureView::mouseMoveEvent(QMouseEvent* event) {
    // The button state is checked too, so a drag whose release never arrived does not go on
    // panning.
    if (drag_from_ && (event->buttons() & Qt::LeftButton)) {
        // The picture follows the pointer.
        pan_by(*drag_from_ - event->position());
        // Each move pans only by the step since the last one; keeping the first position would add
        // the whole distance again every time.
        drag_from_ = event->position();
    }
    _emit_readout(readout_for(event->position()));
}

void FigureView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && drag_from_) {
        drag_from_.reset();
        setCursor(Qt::CrossCursor);
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void FigureView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    // Also resets the remembered text, so coming back to the same spot announces its readout
    // again.
    _emit_readout({});
}

void FigureView::keyPressEvent(QKeyEvent* event) {
    const int step = kPanStep;
    switch (event->key()) {
        case Qt::Key_Plus:
        // The equals key counts as plus, so layouts with both on one key need no Shift.
        case Qt::Key_Equal:
            zoom_in();
            break;
        case Qt::Key_Minus:
            zoom_out();
            break;
        case Qt::Key_0:
            fit();
            break;
        case Qt::Key_Left:
            pan_by(QPointF(-step, 0));
            break;
        case Qt::Key_Right:
            pan_by(QPointF(step, 0));
            break;
        case Qt::Key_Up:
            pan_by(QPointF(0, -step));
            break;
        case Qt::Key_Down:
            pan_by(QPointF(0, step));
            break;
        default:
            QWidget::keyPressEvent(event);
            return;
    }
    event->accept();
}

}  // namespace orv::app
