#include "app/accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QPointer>

#include "app/dialogs.h"
#include "app/figure_view.h"
#include "app/text_layout.h"
#include "controls/orv_meter.h"
#include "controls/rounded_button.h"

namespace orv::app {

namespace {

using controls::OrvMeter;
using controls::RoundedButton;

class ButtonAccessible : public QAccessibleWidget {
  public:
    explicit ButtonAccessible(RoundedButton* button)
        : QAccessibleWidget(button, QAccessible::Button) {}

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        if (button()->state() == RoundedButton::State::Disabled) s.disabled = true;
        // As a push button's property of the same name: Enter in its dialog presses it.
        s.defaultButton = button()->property("default").toBool();
        return s;
    }

    QStringList actionNames() const override { return {pressAction()}; }

    void doAction(const QString& name) override {
        if (name != pressAction()) return;
        // The way a pointer press does it, so a disabled button runs nothing here either.
        QPointer<RoundedButton> b = button();
        const QPointF centre = QRectF(b->rect()).center();
        const QPointF global = b->mapToGlobal(centre);
        QMouseEvent press(QEvent::MouseButtonPress, centre, global, Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(b, &press);
        if (!b) return;
        QMouseEvent release(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(b, &release);
    }

  private:
    RoundedButton* button() const { return static_cast<RoundedButton*>(widget()); }
};

class MeterAccessible : public QAccessibleWidget {
  public:
    explicit MeterAccessible(OrvMeter* meter)
        : QAccessibleWidget(meter, QAccessible::ProgressBar) {}

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.busy = static_cast<OrvMeter*>(widget())->running();
        return s;
    }
};

// The logos and the About window's links: a link named by its text (or its own name, for a
// picture) that can be pressed.
class LinkAccessible : public QAccessibleWidget {
  public:
    explicit LinkAccessible(PressLabel* label) : QAccessibleWidget(label, QAccessible::Link) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return static_cast<const PressLabel*>(widget())->text();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.linked = true;
        return s;
    }

    QStringList actionNames() const override { return {pressAction()}; }

    void doAction(const QString& name) override {
        if (name == pressAction()) static_cast<PressLabel*>(widget())->activate();
    }
};

// The status line is a status bar. Each new text changes its name, which the label announces
// (QWidget sends the name change), so a screen reader tells "Done." without being asked.
class StatusAccessible : public QAccessibleWidget {
  public:
    explicit StatusAccessible(StatusLine* line) : QAccessibleWidget(line, QAccessible::StatusBar) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return static_cast<const StatusLine*>(widget())->full_text();
        return QAccessibleWidget::text(t);
    }
};

// A figure of the results window: a picture named by its title.
class FigureAccessible : public QAccessibleWidget {
  public:
    explicit FigureAccessible(FigureView* view) : QAccessibleWidget(view, QAccessible::Graphic) {}
};

QAccessibleInterface* factory(const QString& class_name, QObject* object) {
    // Asked once per class up the chain: answer for the exact class only.
    if (object == nullptr || !object->isWidgetType()) return nullptr;
    if (class_name == QLatin1String(RoundedButton::staticMetaObject.className())) {
        return new ButtonAccessible(static_cast<RoundedButton*>(object));
    }
    if (class_name == QLatin1String(OrvMeter::staticMetaObject.className())) {
        return new MeterAccessible(static_cast<OrvMeter*>(object));
    }
    // The logo is a PressLabel too: asked for its own class first, it is answered here.
    if (class_name == QLatin1String(PressLabel::staticMetaObject.className())) {
        return new LinkAccessible(static_cast<PressLabel*>(object));
    }
    if (class_name == QLatin1String(FigureView::staticMetaObject.className())) {
        return new FigureAccessible(static_cast<FigureView*>(object));
    }
    if (class_name == QLatin1String(StatusLine::staticMetaObject.className())) {
        return new StatusAccessible(static_cast<StatusLine*>(object));
    }
    return nullptr;
}

}  // namespace

void install_accessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}

}  // namespace orv::app
