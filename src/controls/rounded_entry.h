#pragma once
// A single-line text field resting on a rounded pill picture. UI thread only.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include "controls/palette.h"
#include "controls/text_variable.h"

class QLineEdit;

namespace orv::controls {

struct EntryOptions {
    int height = 34;
    int radius = 14;
    QColor fill = palette::kField;
    QColor border = palette::kFieldBorder;
    QColor fg = palette::kText;
    QColor hint = palette::kHint;  // the placeholder text
    QColor parent_bg = palette::kBackground;
    int padx = 12;
    QFont font;  // default: ui_font(10, 14)
    bool font_set = false;
};

class RoundedEntry : public QWidget {
    Q_OBJECT
  public:
    // textvariable: shared text value; when null the control makes its own.
    explicit RoundedEntry(QWidget* master, TextVariable* textvariable = nullptr,
                          EntryOptions options = {});

    QString get() const;
    void set(const QString& v);

    TextVariable* textvariable() const;
    QLineEdit* line_edit() const;
    const EntryOptions& options() const;
    // The pill picture currently shown (straight-alpha RGBA at the device pixel ratio).
    QImage pill() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    class Canvas;
    friend class Canvas;

    void _redraw();
    void _paint_canvas(QPainter& painter);

    EntryOptions opts_;
    QPointer<TextVariable> var_;
    Canvas* canvas_ = nullptr;
    QLineEdit* edit_ = nullptr;
    QImage pill_;  // null until the first layout
};

}  // namespace orv::controls
