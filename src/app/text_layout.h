#pragma once
// Text that must fit a given width: line breaking for the fixed-width labels of the dialogs and a
// one-line label that shortens its text. UI thread only (uses font metrics).

#include <QFontMetrics>
#include <QLabel>
#include <QString>

namespace orv::app {

// Breaks each paragraph of `text` (separated by "\n") greedily at spaces so that no line is wider
// than `width_px`; a single word wider than that stays on its own line. Existing line breaks and
// empty lines are kept.
QString wrap_text(const QString& text, const QFontMetrics& metrics, int width_px);

// As wrap_text, but each paragraph's lines as even as they can be: the paragraph takes as many
// lines as wrap_text gives it at `width_px`, broken at the narrowest width that still needs no
// more. For centred text, where a long line over a stub looks ragged.
QString wrap_text_evenly(const QString& text, const QFontMetrics& metrics, int width_px);

// One line of plain text that never widens its window: a text too long for the label's width
// ends in "…" (whole characters only), and then the whole text is its tooltip and, always, its
// accessible name. A note, when set, is a further tooltip line.
class ElidedLabel : public QLabel {
    Q_OBJECT
  public:
    explicit ElidedLabel(QWidget* parent);

    void set_full_text(const QString& text);
    QString full_text() const { return full_; }
    void set_note(const QString& note);

    QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void _fit();

    QString full_;
    QString note_;
};

// The window's status line: an ElidedLabel that assistive technology knows as a status bar, whose
// every new text is announced (see accessibility.h).
class StatusLine : public ElidedLabel {
    Q_OBJECT
  public:
    using ElidedLabel::ElidedLabel;
};

}  // namespace orv::app
