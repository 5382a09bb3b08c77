#pragma once
// A push button drawn as a rounded picture with hover and pressed faces. Reacts to the pointer
// only; the command runs on release wherever the pointer is then. UI thread only.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>

#include "controls/palette.h"

namespace orv::controls {

struct ButtonOptions {
    QString text;
    std::function<void()> command;
    int radius = 14;
    QSize padding{20, 10};  // horizontal, vertical
    QColor bg = palette::kButtonFace;
    QColor fg = palette::kText;
    QColor hover = palette::kButtonHover;
    QColor active = palette::kButtonPressed;
    QColor border = palette::kButtonBorder;
    QFont font;  // default: bold ui_font(10, 14)
    bool font_set = false;
};

class RoundedButton : public QWidget {
    Q_OBJECT
  public:
    enum class State { Normal, Disabled };

    RoundedButton(QWidget* master, ButtonOptions options);

    // Disabled: a release runs no command; the faces still follow the pointer; looks the same.
    void set_state(State state);
    State state() const;

    // The face colour last drawn (for tests and demos).
    QColor face() const;
    // The face picture last drawn (straight-alpha RGBA at the device pixel ratio).
    QImage picture() const;

  protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void _draw(const QColor& fill);
    void _on_release();

    ButtonOptions opts_;
    State state_ = State::Normal;
    QColor face_;
    QImage picture_;
    bool pressed_ = false;
};

}  // namespace orv::controls
