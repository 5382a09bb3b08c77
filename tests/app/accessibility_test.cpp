// What a screen reader and the keyboard reach through Qt's accessibility interfaces: the status
// line, the About window's links, the logos, the Help menu's keys and the FFmpeg gate's default.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

#include "app/accessibility.h"
#include "app/app.h"
#include "app/dialogs.h"
#include "app/text_layout.h"
#include "controls/text_variable.h"
#include "env/env.h"

namespace orv::app {
namespace {

QString small_logo() {
    // Both statics last until the process ends: the picture is written on the first call, and its
    // folder is not removed while a later test still needs the path.
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString p = dir.filePath("logo.png");
        QImage img(120, 60, QImage::Format_RGB32);
        img.fill(Qt::darkCyan);
        img.save(p);
        return p;
    }();
    return path;
}

// The hooks capture this object by address, so a Desktop has to be declared before the App that
// uses it and thereby outlive it.
struct Desktop {
    bool ffmpeg_found = true;
    QStringList urls;

    AppHooks hooks() {
        AppHooks h;
        h.ensure_ffmpeg = [this] { return ffmpeg_found; };
        h.open_url = [this](const QString& u) { urls << u; };
        h.logo_path = small_logo();
        return h;
    }
};

// Handling one event can post another, such as a layout pass after a resize, so the queue is
// worked through several times.
void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

void press(QAccessibleInterface* a) {
    // A failed ASSERT returns from this helper only; the calling test goes on and then fails on
    // the effect it expected.
    ASSERT_NE(a->actionInterface(), nullptr);
    a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
}

TEST(Accessibility, TheStatusLineIsAStatusBarNamedByItsText) {
    Desktop d;
    App app({}, d.hooks());
    // The same interface is asked again after each change below, so the name has to follow the
    // text and not be a copy from the start.
    QAccessibleInterface* status = QAccessible::queryAccessibleInterface(app.status_label());
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->role(), QAccessible::StatusBar);
    EXPECT_EQ(status->text(QAccessible::Name), "Ready.");

    // A new text is a new name, which the label hands on as a name change (QWidget does, to
    // whatever screen reader is listening: the offscreen platform has none to watch).
    app.status_var->set("Done.");
    EXPECT_EQ(status->text(QAccessible::Name), "Done.");
    EXPECT_EQ(app.status_label()->accessibleName(), "Done.");

    // A text cut to fit the line is still told whole.
    app.show();
    const QString long_text = "Audio: " + QString(400, QChar('x')) + ".flac";
    app.status_var->set(long_text);
    settle();
    // Guards the next check: unless the visible text really was cut, finding the whole text in the
    // name would prove nothing about cutting.
    EXPECT_NE(app.status_label()->text(), long_text);
    EXPECT_EQ(status->text(QAccessible::Name), long_text);
}

TEST(Accessibility, AboutLinksAreReachedByTabAndOpenByKeyOrPress) {
    install_accessibility();
    QStringList opened;
    AboutDialog about(small_logo(), [&](const QString& u) { opened << u; });
    about.show();
    about.activateWindow();
    // Focus and Tab depend on an active window, so nothing below would mean anything if the window
    // did not become active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&about));

    struct Link {
        PressLabel* label;
        const char* url;
    };
    const Link links[] = {
        {about.updates_link(), env::PROJECT_URL},
        {about.support_link(), env::SUPPORT_URL},
        {about.website_link(), env::WEBSITE_URL},
        {about.credit_link(), env::FFMPEG_URL},
    };
    // The first link has the focus as the window opens; Tab visits the others in reading order
    // and comes round again.
    EXPECT_EQ(QApplication::focusWidget(), links[0].label);
    // The key goes to whichever widget has the focus at that moment. At i = 4 the index 4 % 4 = 0
    // expects the first link again, which proves the cycle closes with no other stop in it.
    for (int i = 1; i <= 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), links[i % 4].label) << i;
    }
    for (const Link& l : links) {
        SCOPED_TRACE(l.url);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(l.label);
        EXPECT_EQ(a->role(), QAccessible::Link);
        EXPECT_EQ(a->text(QAccessible::Name), l.label->text());
        EXPECT_TRUE(a->state().focusable);
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
            // Emptied before each key, so that comparing with a one-entry list shows that this key
            // opened the address, and opened it once.
            opened.clear();
            l.label->setFocus();
            QTest::keyClick(l.label, key);
            EXPECT_EQ(opened, QStringList{l.url}) << key;
        }
        opened.clear();
        press(a);
        EXPECT_EQ(opened, QStringList{l.url});
    }
}

TEST(Accessibility, LogosAreNamedLinksToTheHomePage) {
    Desktop d;
    App app({}, d.hooks());
    // The two logos report to different places: the main window's through its hook into d.urls,
    // the About window's through its own callback into this list. Each must end with exactly one
    // address.
    QStringList opened;
    AboutDialog about(small_logo(), [&](const QString& u) { opened << u; });
    for (QWidget* logo :
         {static_cast<QWidget*>(app.logo_label()), static_cast<QWidget*>(about.logo())}) {
        ASSERT_NE(logo, nullptr);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(logo);
        EXPECT_EQ(a->role(), QAccessible::Link);
        EXPECT_EQ(a->text(QAccessible::Name), "Orvalen home page");
        press(a);
    }
    EXPECT_EQ(d.urls, QStringList{env::WEBSITE_URL});
    EXPECT_EQ(opened, QStringList{env::WEBSITE_URL});
}

TEST(Accessibility, TheHelpMenuShowsF1BesideAbout) {
    Desktop d;
    App app({}, d.hooks());
    QMenu* help = app.help_menu();
    QAccessibleInterface* menu = QAccessible::queryAccessibleInterface(help);
    ASSERT_NE(menu, nullptr);
    // Stays empty when no entry is named "About", so a missing entry fails the comparison at the
    // end as well.
    QString about_key;
    for (int i = 0; i < menu->childCount(); ++i) {
        if (menu->child(i)->text(QAccessible::Name) == "About")
            about_key = menu->child(i)->text(QAccessible::Accelerator);
    }
    EXPECT_EQ(about_key, QKeySequence(Qt::Key_F1).toString());
}

TEST(Accessibility, EnterInTheFfmpegGatePressesExit) {
    Desktop d;
    d.ffmpeg_found = false;
    // This window serves only to read the default-button state. Leaving the gate closes the
    // window, so each key below gets a fresh one.
    App app({}, d.hooks());
    app.show();
    settle();
    FfmpegMissingDialog* dialog = app.ffmpeg_dialog();
    ASSERT_NE(dialog, nullptr);
    QAccessibleInterface* exit = QAccessible::queryAccessibleInterface(dialog->exit_button());
    EXPECT_TRUE(exit->state().defaultButton);
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        SCOPED_TRACE(key);
        Desktop again;
        again.ffmpeg_found = false;
        App gated({}, again.hooks());
        gated.show();
        settle();
        // The key goes to the dialog and not to the button, so it is the default-button handling
        // that has to turn it into a press.
        QTest::keyClick(gated.ffmpeg_dialog(), key);
        EXPECT_FALSE(gated.ffmpeg_dialog()->isVisible());
        EXPECT_FALSE(gated.isVisible());
    }
}

}  // namespace
}  // namespace orv::app
