#pragma once
// One figure of the results window: its PNG decoded once at full size, shown fitted to the view
// and sharp at any device pixel ratio, with zoom (Ctrl+wheel, + and -, 0 to fit), pan (dragging,
// the arrow keys) and a readout of what the pixel under the pointer stands for, read from the
// full-size picture and the axes its PNG carries (a PNG without them has no readout).
//
// A PNG is a stranger's file: its size is read from its header first, and one too large to show,
// or one that does not decode, is refused with a message in place of the figure.
//
// UI thread only.

#include <QImage>
#include <QPixmap>
#include <QPointF>
#include <QString>
#include <QWidget>
#include <optional>

#include "plot/axes.h"

namespace orv::app {

class FigureView : public QWidget {
    Q_OBJECT
  public:
    // A picture with more pixels, or a longer side, is not decoded: the program's own figures
    // have 6.5 million (26 MB as 32-bit pixels, 65 ms to decode); this many cost 144 MB and
    // about a third of a second.
    static constexpr qint64 kMaxPixels = 6000LL * 6000;
    static constexpr int kMaxSide = 32768;
    static constexpr double kZoomStep = 1.25;       // per key press or wheel notch
    static constexpr double kMaxDeviceScale = 8.0;  // screen pixels per picture pixel, at most
    static constexpr int kPanStep = 48;             // logical pixels per arrow key press

    // title: the figure's title, which names it for assistive technology.
    FigureView(QWidget* parent, const QString& title, const QString& png_path);

    // Decodes the PNG and reads its axes, the first time only (showing the view does it too).
    void load();
    bool loaded() const { return loaded_; }
    const QString& path() const { return path_; }
    // The full-size picture (null until loaded, or when it was refused).
    const QImage& image() const { return image_; }
    const std::optional<plot::FigureAxes>& axes() const { return axes_; }
    // Why no picture is shown; empty when one is.
    const QString& error() const { return error_; }

    // 1 when the whole figure fits the view; larger when zoomed in.
    double zoom() const { return zoom_; }
    // Screen pixels per picture pixel now.
    double device_scale() const;
    // The picture point shown at the view's centre, in picture pixels.
    QPointF centre() const { return centre_; }
    // The centre of picture pixel px in this widget's logical coordinates.
    QPointF widget_point_of(QPoint px) const;
    // The picture pixel under a point of this widget, if the picture is there.
    std::optional<QPoint> pixel_at(QPointF widget_point) const;
    // What the readout says for a point of this widget.
    QString readout_for(QPointF widget_point) const;
    // The scaled picture kept for the current zoom (null when none is needed).
    const QPixmap& cached_pixmap() const { return cache_; }

    // Frees the picture and its scaled copy (the window does it as it closes).
    void release();

    void zoom_in();
    void zoom_out();
    void fit();
    // Moves the view over the picture by logical pixels (positive: right, down).
    void pan_by(QPointF logical);

  signals:
    // The readout for the pointer's place, whenever it changes.
    void readout_changed(const QString& text);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    struct Mapping {
        double dpr = 1;
        double sx = 1, sy = 1;  // device pixels per picture pixel, per axis
        QPoint origin;          // device position of the picture's top-left corner
        QSize drawn;            // the picture's size on the screen, device pixels
    };
    Mapping _mapping() const;
    double _fit_scale() const;
    // The zoom, centred on a point of the view (logical; the view's centre when absent).
    void _zoom_to(double zoom, std::optional<QPointF> anchor = std::nullopt);
    void _clamp_centre();
    // Tells the readout for the pointer's place after the view moved under it.
    void _update_readout();
    void _emit_readout(const QString& text);

    QString path_;
    bool loaded_ = false;
    QImage image_;
    std::optional<plot::FigureAxes> axes_;
    QString error_;
    double zoom_ = 1.0;
    QPointF centre_;
    QPixmap cache_;
    std::optional<QPointF> drag_from_;
    QString last_readout_;
};

// The words shown in place of a readout.
QString no_axes_readout();
QString outside_plot_readout();

}  // namespace orv::app
