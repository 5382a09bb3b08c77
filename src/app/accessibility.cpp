#include "app/accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QPointer>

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

QAccessibleInterface* factory(const QString& class_name, QObject* object) {
    // Asked once per class up the chain: answer for the exact class only.
    if (object == nullptr || !object->isWidgetType()) return nullptr;
    if (class_name == QLatin1String(RoundedButton::staticMetaObject.className())) {
        return new ButtonAccessible(static_cast<RoundedButton*>(object));
    }
    if (class_name == QLatin1String(OrvMeter::staticMetaObject.className())) {
        return new MeterAccessible(static_cast<OrvMeter*>(object));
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
