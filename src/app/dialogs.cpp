/*
 * Builds the screen that blocks the program when FFmpeg is absent, the About window, and the
 * pressable text and picture labels used for links and the logo. Each link or logo label carries a
 * handler holding its own copy of the address and of the opener passed in, so a press or key leads
 * straight to that opener. Pictures are kept at full size and scaled again when the screen's pixel
 * ratio changes. Leaving the FFmpeg screen goes through its reject(), which also closes the parent
 * window. Neither dialog runs an event loop of its own here.
 */
#include "app/dialogs.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/text_layout.h"
#include "controls/palette.h"
#include "controls/raster.h"
#include "controls/rounded_button.h"
#include "controls/ui_font.h"

namespace orv::app {

namespace {

using controls::palette::kBackground;
using controls::palette::kLink;
using controls::palette::kText;

// Starts from the widget's current palette so the other colour roles keep their values. Child
// labels inherit the text colour unless they set their own.
void paint_background(QWidget* w) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, kBackground);
    p.setColor(QPalette::WindowText, kText);
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

// Changes WindowText alone, the role a QLabel draws plain text with.
void set_text_colour(QLabel* label, const QColor& colour) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
}

// A plain label in the given font and colour, its text wrapped at `wrap_px` the way the window's
// other labels are (see wrap_text), so its natural size is exact.
QLabel* make_label(QWidget* parent, const QString& text, const QFont& font, const QColor& colour,
                   int wrap_px = 0, Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
    auto* label = new QLabel(parent);
    // The font has to be set before the text is wrapped below, because the line breaks are
    // measured with the label's own metrics.
    label->setFont(font);
    set_text_colour(label, colour);
    // Without this QLabel guesses the format, and text that looks like markup would be rendered
    // instead of shown as written.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(align);
    label->setText(wrap_px > 0 ? wrap_text(text, label->fontMetrics(), wrap_px) : text);
    return label;
}

// Space that gives way when the dialog's fixed size is too small for its content (long tool
// names, larger fonts), so the text and the Exit button always show whole.
void add_yielding_space(QVBoxLayout* layout, int px) {
    // The Maximum policy makes px both the wanted and the largest height, and lets the space
    // shrink to nothing. A space from addSpacing() would hold its height.
    layout->addItem(new QSpacerItem(0, px, QSizePolicy::Minimum, QSizePolicy::Maximum));
}

// Adds `w` centred on its own row with `side` pixels kept free on the left and right.
void add_centred(QVBoxLayout* layout, QWidget* w, int side) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(side, 0, side, 0);
    row->setSpacing(0);
    // The alignment keeps the widget at its natural width; without it the row would stretch the
    // widget across the window.
    row->addWidget(w, 0, Qt::AlignHCenter);
    layout->addLayout(row);
}

}  // namespace

PressLabel::PressLabel(QWidget* parent, std::function<void()> on_press)
    : QLabel(parent), on_press_(std::move(on_press)) {
    setCursor(Qt::PointingHandCursor);
}

// Runs the handler as a press would; does nothing when none was given.
void PressLabel::activate() {
    if (on_press_) on_press_();
}

// Acts when the button goes down, not on release. Other buttons, and presses on a label without a
// handler, keep QLabel's behaviour.
void PressLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && on_press_) {
        event->accept();
        on_press_();
        return;
    }
    QLabel::mousePressEvent(event);
}

// Both Enter keys and Space work like a click once the label has the focus. Unlike a mouse press,
// these keys are consumed even when there is no handler.
void PressLabel::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
        event->accept();
        activate();
        return;
    }
    QLabel::keyPressEvent(event);
}

void PressLabel::paintEvent(QPaintEvent* event) {
    // The label's content goes first so that the focus frame lies on top of it.
    QLabel::paintEvent(event);
    if (!hasFocus()) return;
    QStylePainter painter(this);
    QStyleOptionFocusRect frame;
    frame.initFrom(this);
    frame.backgroundColor = palette().color(QPalette::Window);
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, frame);
}

// The handler copies open_url and url: callers pass temporaries, and references to them would
// dangle by the time of a click.
PressLabel* make_link(QWidget* parent, const QString& text, int win_pt, int other_pt,
                      const QString& url, const UrlOpener& open_url) {
    auto* link = new PressLabel(parent, [open_url, url] {
        if (open_url) open_url(url);
    });
    link->setFont(controls::ui_font(win_pt, other_pt, false, true));
    set_text_colour(link, kLink);
    link->setTextFormat(Qt::PlainText);
    link->setText(text);
    // Lets the link be reached by Tab as well as by click, without which the key handling and the
    // focus frame would never come into play.
    link->setFocusPolicy(Qt::StrongFocus);
    return link;
}

// Scales to device pixels: a logical 100 x 50 at ratio 1.5 gives 150 x 75. A null picture, an
// empty size or a ratio below the limit yields a null image.
QImage picture_at_ratio(const QImage& full, QSize logical, double dpr) {
    constexpr double kLeastRatio = 0.125;
    // Written as a negated comparison so that a NaN ratio is turned away too.
    if (full.isNull() || logical.isEmpty() || !(dpr >= kLeastRatio)) return {};
    // Keeps at least one pixel: 3 logical pixels at 0.125 are 0.375, which would round to 0.
    const int w = std::max(1, static_cast<int>(std::lround(logical.width() * dpr)));
    const int h = std::max(1, static_cast<int>(std::lround(logical.height() * dpr)));
    const auto scaled = controls::raster::resize_lanczos(controls::raster::from_qimage(full), w, h);
    QImage out = controls::raster::to_qimage(scaled);
    // Tagged with the ratio, the 150 x 75 pixels take up 100 x 50 logical ones again; untagged,
    // the picture would be laid out too large.
    out.setDevicePixelRatio(dpr);
    return out;
}

// A picture has no text for a screen reader to speak, so the name and the description supply it.
void name_logo(PictureLabel* logo) {
    logo->setAccessibleName(QStringLiteral("Orvalen home page"));
    logo->setAccessibleDescription(
        QStringLiteral("The Orvalen logo; opens %1").arg(QString::fromUtf8(env::WEBSITE_URL)));
    logo->setToolTip(QString::fromUtf8(env::WEBSITE_URL));
}

// An empty path and an unreadable file both end as a null image, so callers need just one isNull()
// test.
QImage read_picture(const QString& path) {
    if (path.isEmpty()) return {};
    return QImage(path);
}

// Rendering at once gives the label its pixmap, and so its natural size, before a layout asks for
// it.
PictureLabel::PictureLabel(QWidget* parent, QImage full, QSize logical,
                           std::function<void()> on_press)
    : PressLabel(parent, std::move(on_press)), full_(std::move(full)), logical_(logical) {
    _render();
}

void PictureLabel::_render() {
    // Remembered for paintEvent, which compares it with the current ratio. Each rendering starts
    // from full_, so repeated changes don't add up scaling losses.
    dpr_ = devicePixelRatioF();
    setPixmap(QPixmap::fromImage(picture_at_ratio(full_, logical_, dpr_)));
}

// Catches a move to a screen with another ratio at the next repaint. Rendering updates dpr_, so
// the repaint that setPixmap asks for doesn't render again.
void PictureLabel::paintEvent(QPaintEvent* event) {
    if (devicePixelRatioF() != dpr_) _render();
    PressLabel::paintEvent(event);
}

// Adding the screen's own corner makes this right for a second screen: a 400 x 200 window on a
// 1920 x 1080 screen starting at (1920, 0) goes to (2680, 440). A window larger than the screen
// gets a negative offset and overhangs on both sides.
QPoint centred_on_screen(const QRect& screen, QSize size) {
    return screen.topLeft() +
           QPoint((screen.width() - size.width()) / 2, (screen.height() - size.height()) / 2);
}

QString ffmpeg_missing_text(env::Os os) {
    const env::FfmpegNames names = env::ffmpeg_names(os);
    return QStringLiteral(
               "This app needs FFmpeg (%1 and %2)\nto decode and analyze audio.\n\n"
               "Place them next to this program or install system-wide.")
        .arg(names.ffmpeg, names.ffprobe);
}

// --- FFmpeg-missing dialog -----------------------------------------------------------------------

FfmpegMissingDialog::FfmpegMissingDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("FFmpeg Missing"));
    paint_background(this);
    // No input reaches the main window while the gate screen exists.
    setWindowModality(Qt::ApplicationModal);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    constexpr int kMessageMargin = 20;
    constexpr int kMessageWrapPx = 360;
    constexpr int kButtonGap = 12;

    // Created empty because the wrapping below needs the metrics of the label's final font.
    message_ = make_label(this, QString(), controls::ui_font(11, 12), kText, 0, Qt::AlignCenter);
    // Centred lines look ragged when one is long and the next a stub ("... (ffmpeg.exe and" over
    // "ffprobe.exe)"): each paragraph's lines are made even, within the same width.
    message_->setText(wrap_text_evenly(ffmpeg_missing_text(env::HOST_OS), message_->fontMetrics(),
                                       kMessageWrapPx));
    add_yielding_space(layout, kMessageMargin);
    add_centred(layout, message_, kMessageMargin);
    add_yielding_space(layout, kMessageMargin);

    auto quit = [this] { reject(); };
    try {
        controls::ButtonOptions opts;
        opts.text = QStringLiteral("Exit");
        // Stores a copy, so quit can still be connected to the plain button if constructing the
        // drawn one throws.
        opts.command = quit;
        exit_ = new controls::RoundedButton(this, std::move(opts));
    } catch (const std::exception&) {
        // The gate screen must always offer its way out, drawn or not.
        auto* plain = new QPushButton(QStringLiteral("Exit"), this);
        connect(plain, &QPushButton::clicked, this, quit);
        exit_ = plain;
    }
    // Escape leaves the dialog too, and Enter presses Exit, the default button (keyPressEvent):
    // the drawn button takes no focus, so the keys are the keyboard's way.
    exit_->setAccessibleName(QStringLiteral("Exit"));
    exit_->setProperty("default", true);
    exit_->setToolTip(QStringLiteral("Exit (%1)")
                          .arg(QKeySequence(Qt::Key_Escape).toString(QKeySequence::NativeText)));
    add_yielding_space(layout, kButtonGap);
    add_centred(layout, exit_, 0);
    add_yielding_space(layout, kButtonGap);
    // Takes the spare height, keeping the message and the button together at the top.
    layout->addStretch(1);

    setFixedSize(kSize);
}

// QDialog answers Enter by clicking a default QPushButton, which doesn't cover the drawn button,
// so both Enter keys are handled here. Escape passes on to QDialog, which calls reject().
void FfmpegMissingDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        reject();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Exit, Enter, Escape and the dialog's close box all arrive here. The dialog is hidden first, then
// the main window is asked to close; without a parent just the dialog goes.
void FfmpegMissingDialog::reject() {
    QDialog::reject();
    if (QWidget* main = parentWidget()) main->close();
}

// Returns before the dialog is visible. The parent owns the dialog; with a null parent that falls
// to the caller, since closing doesn't delete it.
FfmpegMissingDialog* fatal_ffmpeg_missing(QWidget* parent) {
    auto* dialog = new FfmpegMissingDialog(parent);
    QScreen* screen = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen();
    // The size is already fixed by the constructor, so the position can be worked out before the
    // dialog is shown.
    if (screen != nullptr) dialog->move(centred_on_screen(screen->geometry(), dialog->size()));
    // Shown from the event loop so it comes up after, and above, the main window.
    QTimer::singleShot(0, dialog, [dialog] {
        dialog->show();
        dialog->raise();
        dialog->activateWindow();
        dialog->setFocus(Qt::ActiveWindowFocusReason);
    });
    return dialog;
}

// --- About dialog --------------------------------------------------------------------------------

QString about_description() {
    return QStringLiteral(
        u"An Orvalen • Tirrun project\n\n"
        u"This tool converts audio files into high-quality visualizations and extracts detailed "
        u"metadata:\n\n"
        u"• Waveform and spectrograms (linear & log scale)\n"
        u"• Tempo, key, loudness, RMS energy, spectral features\n"
        u"• Codec, bitrate, sample rate, channels, file size, tags\n"
        u"• Lyrics (if embedded in the file)\n\n"
        u"Results: PNG images + a detailed TXT report saved next to the source audio.");
}

// Has no parent and deletes itself on closing, so it must be created with new, and whoever keeps a
// pointer needs one that notices the deletion, such as QPointer.
AboutDialog::AboutDialog(const QString& logo_path, UrlOpener open_url) : QDialog(nullptr) {
    setWindowTitle(QStringLiteral("About"));
    setAttribute(Qt::WA_DeleteOnClose);
    paint_background(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Natural size, and the user cannot change it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    constexpr int kSide = 20;
    const QString website = QString::fromUtf8(env::WEBSITE_URL);

    const QImage logo = read_picture(logo_path);
    // Without a readable logo the whole row is left out, its spacing included.
    if (!logo.isNull()) {
        logo_ = new PictureLabel(this, logo, kLogoSize, [open_url, website] {
            if (open_url) open_url(website);
        });
        name_logo(logo_);
        layout->addSpacing(20);
        add_centred(layout, logo_, kSide);
        layout->addSpacing(10);
    }

    const QFont body = controls::ui_font(11, 14);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(kSide, 0, kSide, 0);
    row->setSpacing(0);
    name_ = make_label(this,
                       QStringLiteral("%1 %2 -").arg(QString::fromUtf8(env::APP_TITLE),
                                                     QString::fromUtf8(env::APP_VERSION)),
                       controls::ui_font(11, 14, true), kText);
    updates_ = make_link(this, QStringLiteral("Check for Updates"), 11, 14,
                         QString::fromUtf8(env::PROJECT_URL), open_url);
    support_ = make_link(this, QStringLiteral("Support"), 11, 14,
                         QString::fromUtf8(env::SUPPORT_URL), open_url);
    // This stretch and its twin after the last link share the spare width equally, which centres
    // the name and links as one group.
    row->addStretch(1);
    row->addWidget(name_);
    // A word space, so the name's dash does not touch the link.
    row->addSpacing(name_->fontMetrics().horizontalAdvance(QLatin1Char(' ')));
    row->addWidget(updates_);
    row->addSpacing(12);
    row->addWidget(support_);
    row->addStretch(1);
    layout->addLayout(row);
    layout->addSpacing(8);

    // Wrapped at 460 pixels; with 20 kept free on each side this row needs at most about 500.
    description_ = make_label(this, about_description(), body, kText, 460);
    add_centred(layout, description_, kSide);
    layout->addSpacing(12);

    website_ = make_link(this, website, 12, 15, website, open_url);
    add_centred(layout, website_, 0);
    layout->addSpacing(20);

    const QString ffmpeg = QString::fromUtf8(env::FFMPEG_URL);
    // The address shown in the credit is the same value the link opens, so the two can't drift
    // apart.
    credit_ =
        make_link(this, QStringLiteral("Uses FFmpeg - %1 - Licensed under LGPL v2.1.").arg(ffmpeg),
                  9, 12, ffmpeg, open_url);
    layout->addSpacing(4);
    add_centred(layout, credit_, 0);
    layout->addSpacing(16);
}

}  // namespace orv::app
