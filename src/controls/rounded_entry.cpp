#include "controls/rounded_entry.h"

#include <QLineEdit>
#include <QPainter>
#include <QResizeEvent>
#include <algorithm>

#include "controls/device_pixels.h"
#include "controls/raster.h"
#include "controls/ui_font.h"

namespace orv::controls {

namespace {
constexpr int kMinPillWidth = 40;       // pixels; narrower containers clip the pill
constexpr int kFieldHeightMargin = 10;  // the text field is this much lower than the pill
constexpr int kFirstFieldWidth = 10;    // until the first layout gives the real width

void set_background(QWidget* w, const QColor& c) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, c);
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}
}  // namespace

// The drawing surface: shows the pill and hosts the text field.
class RoundedEntry::Canvas : public QWidget {
  public:
    explicit Canvas(RoundedEntry* owner) : QWidget(owner), owner_(owner) {}

  protected:
    void resizeEvent(QResizeEvent*) override { owner_->_redraw(); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        owner_->_paint_canvas(p);
    }

  private:
    RoundedEntry* owner_;
};

RoundedEntry::RoundedEntry(QWidget* master, TextVariable* textvariable, EntryOptions options)
    : QWidget(master), opts_(std::move(options)) {
    if (!opts_.font_set) opts_.font = ui_font(10, 14);
    var_ = textvariable ? textvariable : new TextVariable(this);

    set_background(this, opts_.parent_bg);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    canvas_ = new Canvas(this);
    set_background(canvas_, opts_.parent_bg);
    canvas_->setFocusPolicy(Qt::NoFocus);

    edit_ = new QLineEdit(canvas_);
    edit_->setFrame(false);
    edit_->setFont(opts_.font);
    QPalette pal = edit_->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(group, QPalette::Base, opts_.fill);
        pal.setColor(group, QPalette::Window, opts_.fill);
        pal.setColor(group, QPalette::Text, opts_.fg);  // the caret is drawn in the text colour
        // Set here, not only in the theme: a platform style keeps the desktop's palette, whose
        // hint colour is meant for a light field.
        pal.setColor(group, QPalette::PlaceholderText, opts_.hint);
    }
    edit_->setPalette(pal);
    edit_->setAutoFillBackground(true);
    const int h = opts_.height;
    edit_->setGeometry(opts_.padx, h / 2 - (h - kFieldHeightMargin) / 2, kFirstFieldWidth,
                       std::max(h - kFieldHeightMargin, 1));
    setFocusProxy(edit_);

    edit_->setText(var_->get());
    connect(edit_, &QLineEdit::textChanged, this, [this](const QString& v) {
        if (var_) var_->set(v);
    });
    connect(var_, &TextVariable::changed, this, [this](const QString& v) {
        if (edit_->text() != v) edit_->setText(v);
    });
}

QString RoundedEntry::get() const {
    return var_ ? var_->get() : edit_->text();
}

void RoundedEntry::set(const QString& v) {
    if (var_)
        var_->set(v);
    else
        edit_->setText(v);
}

TextVariable* RoundedEntry::textvariable() const {
    return var_;
}
QLineEdit* RoundedEntry::line_edit() const {
    return edit_;
}
const EntryOptions& RoundedEntry::options() const {
    return opts_;
}
QImage RoundedEntry::pill() const {
    return pill_;
}

QSize RoundedEntry::sizeHint() const {
    constexpr int kTypicalTextWidth = 200;
    return {kTypicalTextWidth + 2 * opts_.padx, opts_.height};
}

QSize RoundedEntry::minimumSizeHint() const {
    return {kMinPillWidth, opts_.height};
}

void RoundedEntry::resizeEvent(QResizeEvent*) {
    // The canvas keeps its own height, centred, across the full width.
    canvas_->setGeometry(0, (height() - opts_.height) / 2, width(), opts_.height);
}

void RoundedEntry::_redraw() {
    const int w = std::max(kMinPillWidth, canvas_->width());
    const int h = opts_.height;
    const int r = std::min(opts_.radius, h / 2);

    const double dpr = canvas_->devicePixelRatioF();
    const int dw = detail::device_px(w, dpr), dh = detail::device_px(h, dpr);
    raster::Image img = raster::transparent(dw, dh);
    raster::rounded_rectangle(img, {0, 0, dw - 1, dh - 1}, detail::device_px(r, dpr),
                              raster::from_qcolor(opts_.fill), raster::from_qcolor(opts_.border),
                              detail::outline_px(dpr));
    pill_ = raster::to_qimage(img);
    pill_.setDevicePixelRatio(dpr);

    const int fh = std::max(h - kFieldHeightMargin, 1);
    edit_->setGeometry(opts_.padx, h / 2 - fh / 2, std::max(w - 2 * opts_.padx, 1), fh);
    canvas_->update();
}

void RoundedEntry::_paint_canvas(QPainter& painter) {
    if (pill_.isNull()) return;
    // Moved to a screen of another density: draw the pill again at the new resolution.
    if (pill_.devicePixelRatio() != canvas_->devicePixelRatioF()) _redraw();
    painter.drawImage(QPointF(0, 0), pill_);
}

}  // namespace orv::controls
