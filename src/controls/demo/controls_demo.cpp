// Shows the rounded field, the buttons and the meters on the dark background, to be looked at.
//   controls_demo                 interactive
//   controls_demo --grab FILE     saves a picture of the window after a moment and quits

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include "controls/orv_meter.h"
#include "controls/palette.h"
#include "controls/rounded_button.h"
#include "controls/rounded_entry.h"
#include "controls/ui_font.h"

using namespace orv::controls;

// Builds one window with all the controls in it, then hands over to the event loop. The locals the
// button commands and the grab timer refer to (path, grab_path, app) stay alive until exec()
// returns, which is why the lambdas may capture them by reference.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    // A --grab given last, with no file after it, leaves the path empty, and the demo then runs
    // interactively.
    const qsizetype grab_at = args.indexOf("--grab");
    const QString grab_path =
        grab_at >= 0 && grab_at + 1 < args.size() ? args[grab_at + 1] : QString();

    QWidget window;
    window.setWindowTitle("controls demo");
    // The colours must be set before the controls are made: a meter reads its parent's background
    // once, in its constructor, and would keep the old colour around its corners.
    QPalette pal = window.palette();
    pal.setColor(QPalette::Window, palette::kBackground);
    pal.setColor(QPalette::WindowText, palette::kText);
    window.setPalette(pal);
    window.setAutoFillBackground(true);

    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(14);

    TextVariable path;
    path.set("/home/someone/Music/a long file name for the field.flac");
    EntryOptions eo;
    eo.height = 36;
    // Made without a parent; addLayout below gives it to the window's layout, which then owns it.
    auto* row = new QHBoxLayout;
    auto* entry = new RoundedEntry(&window, &path, eo);
    row->addWidget(entry, 1);
    // Created ahead of its place in the layout because the button commands capture the pointer.
    auto* status = new QLabel("Ready.", &window);
    status->setFont(ui_font(10, 14));
    ButtonOptions browse;
    browse.text = "Browse\u2026";
    browse.command = [status] { status->setText("Browse pressed."); };
    auto* browse_button = new RoundedButton(&window, browse);
    row->addWidget(browse_button);
    layout->addLayout(row);

    auto* buttons = new QHBoxLayout;
    ButtonOptions create;
    create.text = "Create";
    create.command = [status, &path] { status->setText("Create: " + path.get()); };
    auto* create_button = new RoundedButton(&window, create);
    buttons->addWidget(create_button);
    ButtonOptions disabled;
    disabled.text = "Disabled";
    // This text appearing in the status line would show that a disabled button still runs its
    // command.
    disabled.command = [status] { status->setText("must not happen"); };
    auto* off = new RoundedButton(&window, disabled);
    off->set_state(RoundedButton::State::Disabled);
    buttons->addWidget(off);
    ButtonOptions empty;
    buttons->addWidget(new RoundedButton(&window, empty));
    buttons->addStretch(1);
    layout->addLayout(buttons);
    layout->addWidget(status);

    MeterOptions mo;
    mo.width = 872;
    mo.height = 26;
    mo.radius = 13;
    auto* busy = new OrvMeter(&window, mo);
    layout->addWidget(busy);
    busy->start();
    // Still meters: a wide fill and the narrow shapes (capsule, ellipse).
    for (double f : {0.62, 20.0 / 872, 26.0 / 872}) {
        // At 26 pixels high with radius 13, a fill about 20 wide keeps straight sides and becomes
        // a capsule, while one about 26 wide meets the corner rule in both directions and becomes
        // an ellipse.
        auto* still = new OrvMeter(&window, mo);
        still->set(f);
        layout->addWidget(still);
    }
    MeterOptions small;  // the defaults
    auto* plain = new OrvMeter(&window, small);
    plain->set(0.4);
    layout->addWidget(plain);

    window.show();
    if (!grab_path.isEmpty()) {
        // The picture shows every face: Browse under the pointer, Create held down.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(browse_button, &enter);
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        // No release follows, so the button is still held when the picture is taken.
        QApplication::sendEvent(create_button, &press);
        // By then the busy meter is about 900 ms into its 2200 ms cycle, so the picture catches it
        // roughly 36 % full.
        QTimer::singleShot(900, &window, [&] {
            window.grab().save(grab_path);
            app.quit();
        });
    }
    return app.exec();
}
