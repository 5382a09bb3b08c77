#pragma once
// The two secondary windows: the FFmpeg-missing gate screen, whose only way out ends the program,
// and the About window. UI thread only.

#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <functional>

#include "env/env.h"

namespace orv::app {

// Hands a web address to the browser (injectable so tests see which address a click opens).
using UrlOpener = std::function<void(const QString&)>;

// A label that acts when the primary button is pressed on it (not on release), with a pointing
// hand over it: the logos and the links. Assistive technology knows it as a link it can press.
// When it takes focus (the links do), Enter or Space acts too and a focus frame shows.
class PressLabel : public QLabel {
    Q_OBJECT
  public:
    PressLabel(QWidget* parent, std::function<void()> on_press);

    // What a press does.
    void activate();

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    std::function<void()> on_press_;
};

// A link: link blue, underlined, the given sizes, opening `url` on press; Tab reaches it.
PressLabel* make_link(QWidget* parent, const QString& text, int win_pt, int other_pt,
                      const QString& url, const UrlOpener& open_url);

// `full` scaled with Lanczos resampling to `logical` pixels at `dpr` device pixels to the pixel,
// and marked with that ratio: a 200 % screen gets a sharp picture made from the full-size one
// rather than a small one stretched. Null for a null picture, an empty size or a ratio below 1/8.
QImage picture_at_ratio(const QImage& full, QSize logical, double dpr);

// A picture label (the logos) that shows `full` at the fixed logical size, drawn again from the
// full-size picture whenever the window's pixel ratio changes (moved to another screen).
class PictureLabel : public PressLabel {
    Q_OBJECT
  public:
    PictureLabel(QWidget* parent, QImage full, QSize logical, std::function<void()> on_press);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void _render();

    QImage full_;
    QSize logical_;
    double dpr_ = 0.0;
};

// Names a logo (which opens the maker's home page) for assistive technology and the tooltip.
void name_logo(PictureLabel* logo);

// The picture in `path`, or a null image when the file is missing or unreadable.
QImage read_picture(const QString& path);

// Where a window of `size` sits centred on a screen with geometry `screen`.
QPoint centred_on_screen(const QRect& screen, QSize size);

// The gate screen's message, with the platform's tool names.
QString ffmpeg_missing_text(env::Os os);

// Modal, transient for the main window, fixed at 400 x 210 and centred on the screen. Exit, the
// close box and Escape all close the main window, which ends the program.
class FfmpegMissingDialog : public QDialog {
    Q_OBJECT
  public:
    static constexpr QSize kSize{400, 210};

    explicit FfmpegMissingDialog(QWidget* parent);

    QLabel* message_label() const { return message_; }
    QWidget* exit_button() const { return exit_; }

    // Every way out of the dialog lands here.
    void reject() override;

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QLabel* message_ = nullptr;
    QWidget* exit_ = nullptr;
};

// Builds the gate screen over `parent` and shows it as soon as the event loop runs (after the
// main window has appeared), raised and focused. Returns at once.
FfmpegMissingDialog* fatal_ffmpeg_missing(QWidget* parent);

// The About window: logo, name row with links, description, home page and FFmpeg credit. Not
// modal and not tied to the main window's stacking; the main window closes it when it closes.
class AboutDialog : public QDialog {
    Q_OBJECT
  public:
    static constexpr QSize kLogoSize{300, 137};

    AboutDialog(const QString& logo_path, UrlOpener open_url);

    PictureLabel* logo() const { return logo_; }  // null without a readable logo
    QLabel* name_label() const { return name_; }
    PressLabel* updates_link() const { return updates_; }
    PressLabel* support_link() const { return support_; }
    QLabel* description() const { return description_; }
    PressLabel* website_link() const { return website_; }
    PressLabel* credit_link() const { return credit_; }

  private:
    PictureLabel* logo_ = nullptr;
    QLabel* name_ = nullptr;
    PressLabel* updates_ = nullptr;
    PressLabel* support_ = nullptr;
    QLabel* description_ = nullptr;
    PressLabel* website_ = nullptr;
    PressLabel* credit_ = nullptr;
};

// The About window's description text.
QString about_description();

}  // namespace orv::app
