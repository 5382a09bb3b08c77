// The main window and its dialogs, headless. Every outside effect (browser, file manager, file
// dialog, FFmpeg lookup) goes through fakes, so no test opens anything on the desktop.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileOpenEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "app/app.h"
#include "app/desktop.h"
#include "app/dialogs.h"
#include "app/job.h"
#include "app/text_layout.h"
#include "app/theme.h"
#include "app_tester.h"
#include "controls/orv_meter.h"
#include "controls/rounded_button.h"
#include "controls/rounded_entry.h"
#include "controls/text_variable.h"
#include "env/env.h"

namespace {

using orv::app::AboutDialog;
using orv::app::App;
using orv::app::AppHooks;
using orv::env::Os;

// For tests that check exact logo sizes: the expected numbers there come from this picture's 1200
// x 548 pixels.
QString shipped_logo() {
    return orv::env::resource_path(QString::fromUtf8(orv::env::ABOUT_IMG));
}

// A small logo for tests where only its presence matters: scaling the shipped one takes a while
// under the sanitizers.
QString small_logo() {
    // Function-local statics, so the picture is written once, on first use, and its folder stays
    // until the process ends.
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString p = dir.filePath("small.png");
        QImage img(120, 60, QImage::Format_RGB32);
        img.fill(Qt::darkMagenta);
        img.save(p);
        return p;
    }();
    return path;
}

// Stands in for everything the window asks of the desktop, and records what it was asked.
struct Desktop {
    // Read when the hook runs and not when it is made. Tests that want the failing gate still set
    // it before they build the App.
    bool ffmpeg_found = true;
    QString logo = small_logo();
    // Returned by the file chooser; left empty it stands for a cancelled dialog.
    QString file_to_choose;
    QStringList urls;
    QStringList folders;
    // Replaced by each call where the lists around it grow, so it tells whether the chooser was
    // asked and what the last call said, not how often it was asked.
    QStringList chooser_call;  // title, start folder, filters
    QStringList warnings;      // "title|text"
    QStringList errors;        // "title|text"
    QStringList questions;     // "title|text"
    bool answer = false;       // to every question

    // The lambdas keep a pointer to this object, so it must outlive the App that gets them; the
    // tests declare the Desktop first for that reason. The logo path is the exception: it is
    // copied here, so a test has to change it before calling this.
    AppHooks hooks() {
        AppHooks h;
        h.ensure_ffmpeg = [this] { return ffmpeg_found; };
        h.open_url = [this](const QString& u) { urls << u; };
        h.open_folder = [this](const QString& f) { folders << f; };
        h.choose_file = [this](QWidget*, const QString& title, const QString& dir,
                               const QString& filters) {
            chooser_call = {title, dir, filters};
            return file_to_choose;
        };
        h.logo_path = logo;
        h.show_warning = [this](QWidget*, const QString& t, const QString& s) {
            warnings << t + "|" + s;
        };
        h.show_error = [this](QWidget*, const QString& t, const QString& s) {
            errors << t + "|" + s;
        };
        h.ask_question = [this](QWidget*, const QString& t, const QString& s) {
            questions << t + "|" + s;
            return answer;
        };
        return h;
    }
};

void settle() {
    // One pass is not enough when an event posts another, as a resize does with the layout that
    // follows it.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// The events go straight to the widget, so this also works on the buttons of a window that was
// never shown. Press and release both land in the middle, well inside any rounded corners.
void click(QWidget* w) {
    QTest::mousePress(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
    QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
}

// Widgets report positions relative to their parent. Mapping them to the window makes rectangles
// from different parents comparable.
QRect in_window(const QWidget* w) {
    return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size());
}

// --- layout --------------------------------------------------------------------------------------

// Every row at least as tall as it asks to be, in order, inside the window.
void expect_rows_whole(const App& app) {
    const QWidget* rows[] = {app.title_label(), app.logo_label(), app.path_input,
                             app.info_label(),  app.btn_create,   app.status_label(),
                             app.meter};
    int bottom = 0;
    for (const QWidget* w : rows) {
        // A row that was not built is skipped: after a failed FFmpeg check, for example, there is
        // no meter.
        if (w == nullptr) continue;
        SCOPED_TRACE(w->metaObject()->className());
        const QRect r = in_window(w);
        // A widget whose height depends on its width has to be asked for the height at its present
        // width; its size hint may assume another one.
        const int wanted =
            w->hasHeightForWidth() ? w->heightForWidth(w->width()) : w->sizeHint().height();
        EXPECT_GE(r.height(), wanted);
        EXPECT_GE(r.top(), bottom);
        // QRect::bottom() is the last row inside the rectangle. A row with top 10 and height 20
        // has bottom 29, so the next one may start at 30.
        bottom = r.bottom() + 1;
    }
    EXPECT_LE(bottom, app.height());
}

TEST(MainWindow, OpensAtItsMinimumSizeWithEveryPartWhole) {
    Desktop d;
    d.logo = shipped_logo();
    App app({}, d.hooks());
    app.show();
    settle();
    EXPECT_EQ(app.windowTitle(), "Orv Audio Visualizer");
    // 900 x 320 at least; taller when the fonts and the logo need it.
    EXPECT_EQ(app.minimumSize().width(), 900);
    EXPECT_GE(app.minimumSize().height(), 320);
    // The minimum is worked out from fonts and logo, so the test compares the two sizes and does
    // not name a height.
    EXPECT_EQ(app.size(), app.minimumSize());
    EXPECT_EQ(app.status_var->get(), "Ready.");
    EXPECT_EQ(app.status_label()->text(), "Ready.");
    EXPECT_EQ(app.path_var->get(), "");
    ASSERT_NE(app.logo_label(), nullptr);
    // Whole-number division: 1200 / 6 = 200 and 548 / 6 = 91. The size is taken in logical pixels,
    // so it holds at any screen scale.
    EXPECT_EQ(app.logo_label()->pixmap().deviceIndependentSize().toSize(),
              QSize(1200 / 6, 548 / 6));
    ASSERT_NE(app.meter, nullptr);
    // The 900-pixel window less its left and right padding: 900 - 872 = 28, so 14 pixels on each
    // side.
    EXPECT_EQ(app.meter->bar_width(), 872);
    expect_rows_whole(app);
}

TEST(MainWindow, RowsFollowTheWidthAndTheMinimumHolds) {
    Desktop d;
    App app({}, d.hooks());
    app.show();
    // Taken from the window itself because the minimum height varies with the fonts; the cases
    // below are built around it.
    const QSize least = app.minimumSize();
    struct Case {
        QSize asked;
        QSize got;
    };
    // Width and height are held to the minimum separately: 400 x 200 grows in both directions,
    // while 1000 x 100 keeps its width and gets only the minimum height. The last case, one pixel
    // wider than the minimum, shows that the rows follow even the smallest change.
    const Case cases[] = {
        {least, least},
        {{1300, least.height() + 100}, {1300, least.height() + 100}},
        {{400, 200}, least},
        {{1000, 100}, {1000, least.height()}},
        {{901, least.height()}, {901, least.height()}},
    };
    for (const Case& c : cases) {
        app.resize(c.asked);
        settle();
        SCOPED_TRACE(testing::Message() << c.asked.width() << "x" << c.asked.height());
        // The positions below are worked out from the expected width, so the case ends here if the
        // window has another size.
        ASSERT_EQ(app.size(), c.got);
        const int w = c.got.width();
        const QRect browse = in_window(app.btn_browse);
        const QRect field = in_window(app.path_input);
        // QRect::right() is the last column inside the rectangle, so right() + 1 is where the free
        // margin begins.
        EXPECT_EQ(browse.right() + 1, w - App::kPad);
        EXPECT_EQ(field.left(), App::kPad);
        // The field takes all the width that Browse leaves, up to a fixed gap of 8 pixels.
        EXPECT_EQ(field.right() + 1 + 8, browse.left());
        const QRect meter = in_window(app.meter);
        EXPECT_EQ(meter.left(), App::kPad);
        EXPECT_EQ(meter.width(), w - 2 * App::kPad);
        // The widget's rectangle and the bar it draws are kept separately, so both have to follow
        // the new width.
        EXPECT_EQ(app.meter->bar_width(), w - 2 * App::kPad);
        EXPECT_EQ(in_window(app.status_label()).left(), App::kPad);
        expect_rows_whole(app);
    }
}

// Also run on a 1600-pixel screen at 200 % (see CMakeLists.txt), narrower than the standard width:
// there the window takes the screen's free area, and Browse... and the meter stay inside it.
TEST(SmallScreen, TheWindowAndItsRowsStayWithinTheScreensFreeArea) {
    Desktop d;
    d.logo = shipped_logo();
    App app({}, d.hooks());
    app.show();
    settle();
    // The available area leaves out task bars and docks, and the frame includes the title bar and
    // borders. Comparing these two catches a window whose content fits but whose frame does not.
    const QRect free = app.screen()->availableGeometry();
    const QRect frame = app.frameGeometry();
    EXPECT_TRUE(free.contains(frame)) << free.width() << "x" << free.height() << " holds no "
                                      << frame.width() << "x" << frame.height();
    // The frame's side borders come off the free width first. A screen 800 logical pixels wide and
    // a window without side borders give min(900, 800) = 800; on a wide screen the usual 900
    // stands.
    EXPECT_EQ(app.minimumSize().width(),
              std::min(900, free.width() - (frame.width() - app.width())));
    const int w = app.width();
    EXPECT_EQ(in_window(app.btn_browse).right() + 1, w - App::kPad);
    EXPECT_EQ(in_window(app.meter).right() + 1, w - App::kPad);
    expect_rows_whole(app);
}

TEST(MainWindow, MeterCatchesUpAfterStart) {
    // The window may be shown at another width than it was built for; the delayed sync fixes it.
    Desktop d;
    App app({}, d.hooks());
    // Puts the bar at a wrong width by hand. The test does not resize the window afterwards, so
    // the bar can get back to 872 only through the delayed sync, for which the wait runs the event
    // loop.
    app.meter->resize(300);
    EXPECT_TRUE(QTest::qWaitFor([&] { return app.meter->bar_width() == 872; }, 2000));
}

// --- command line, Browse, drops -----------------------------------------------------------------

TEST(MainWindow, CommandLinePrefill) {
    QTemporaryDir dir;
    const QString song = dir.filePath("song one.wav");
    // An empty file will do, since what differs between the cases is whether the path exists, not
    // what it holds.
    QFile(song).open(QIODevice::WriteOnly);
    struct Case {
        const char* name;
        QStringList args;
        QString shown;
    };
    // Only the first argument counts, and it has to exist. A folder is accepted as well as a file,
    // while a missing path leaves the field blank and does not show a name that cannot be used.
    const Case cases[] = {
        {"existing file", {song, "extra"}, song},
        {"existing folder", {dir.path()}, dir.path()},
        {"missing file", {dir.filePath("nope.wav")}, ""},
        {"empty argument", {""}, ""},
        {"no argument", {}, ""},
    };
    for (const Case& c : cases) {
        Desktop d;
        App app(c.args, d.hooks());
        // The variable and the visible field are both read, because a value that reached only one
        // of them would show a broken link between the two.
        EXPECT_EQ(app.path_var->get(), c.shown) << c.name;
        EXPECT_EQ(app.path_input->get(), c.shown) << c.name;
    }
}

TEST(MainWindow, BrowseReplacesTheFieldUnlessCancelled) {
    Desktop d;
    App app({}, d.hooks());
    // Some text has to be there first, or a cancelled dialog that cleared the field would go
    // unnoticed.
    app.path_var->set("/old/path.wav");

    d.file_to_choose = "";
    click(app.btn_browse);
    EXPECT_EQ(app.path_var->get(), "/old/path.wav");
    // The chooser starts in the home folder even though the field holds a path in another one.
    EXPECT_EQ(d.chooser_call, QStringList({"Choose audio file", QDir::homePath(),
                                           orv::env::audio_filter_string()}));

    d.file_to_choose = "/music/new.flac";
    click(app.btn_browse);
    // The chooser returns forward slashes on every platform; the field shows the path as the
    // platform writes it, with backslashes on Windows.
    EXPECT_EQ(app.path_var->get(), QDir::toNativeSeparators("/music/new.flac"));
}

TEST(MainWindow, DroppingAFilePutsItsPathInTheField) {
    QTemporaryDir dir;
    const QString song = dir.filePath("dropped.flac");
    QFile(song).open(QIODevice::WriteOnly);
    struct Case {
        const char* name;
        QList<QUrl> urls;
        QString expected;  // empty: the drop is refused and the field keeps its text
    };
    // The first local file in the list is taken, so a web address ahead of it does not spoil the
    // drop. With nothing but a folder or a web address there is no file to take, and the whole
    // drop is refused.
    const Case cases[] = {
        {"local file", {QUrl::fromLocalFile(song)}, QDir::toNativeSeparators(song)},
        {"web address first",
         {QUrl("https://example.org/a.mp3"), QUrl::fromLocalFile(song)},
         QDir::toNativeSeparators(song)},
        {"folder", {QUrl::fromLocalFile(dir.path())}, ""},
        {"web address only", {QUrl("https://example.org/a.mp3")}, ""},
    };
    for (const Case& c : cases) {
        Desktop d;
        App app({}, d.hooks());
        app.path_var->set("before");
        app.show();
        QMimeData data;
        data.setUrls(c.urls);
        // The choice of file is checked by itself first; the events after it check that the window
        // acts on that choice.
        EXPECT_EQ(orv::app::dropped_file(&data), c.expected) << c.name;

        // The events are sent to the window, so a point over the path field is given in the
        // window's coordinates.
        const QPoint at = app.path_input->mapTo(&app, QPoint(5, 5));
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&app, &enter);
        EXPECT_EQ(enter.isAccepted(), !c.expected.isEmpty()) << c.name;
        // Sent even when the drag was refused above. A real desktop would not do that, but it
        // shows that the drop handler itself leaves the field alone and does not rely on the
        // earlier refusal.
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&app, &drop);
        EXPECT_EQ(app.path_var->get(), c.expected.isEmpty() ? "before" : c.expected) << c.name;
    }
    // Drops on the field itself reach the window instead of pasting the URL as text.
    Desktop d;
    App app({}, d.hooks());
    EXPECT_FALSE(app.path_input->line_edit()->acceptDrops());
}

// --- Open Folder ---------------------------------------------------------------------------------

TEST(OpenFolder, OpensTheParentFolderOfTheField) {
    QTemporaryDir dir;
    // The temporary folder may itself be reached through a link, as on macOS. The opened folder is
    // compared in resolved form, so the expected paths have to start from the resolved one.
    const QString real = QDir(dir.path()).canonicalPath();
    QDir(real).mkpath("sub");
    QFile(real + "/sub/a.wav").open(QIODevice::WriteOnly);
    // Windows: QFile::link makes a shell shortcut, which paths do not pass through.
    const bool links = !orv::env::IS_WIN && QFile::link(real + "/sub", real + "/link");
    struct Case {
        const char* name;
        QString field;
        QString opened;  // empty: nothing is opened
    };
    // The file itself need not exist, as its parent folder is what gets opened. Blanks and one
    // pair of quotes are removed first, so a field with nothing else in it counts as empty. The
    // link case expects the folder behind the link and the home case a path with "~" replaced.
    const Case cases[] = {
        {"empty", "", ""},
        {"blank", " \t  ", ""},
        {"existing file", real + "/sub/a.wav", real + "/sub"},
        {"surrounding spaces", "  " + real + "/sub/a.wav  ", real + "/sub"},
        // Explorer's "Copy as path" quotes the path; one pair goes, with the spaces around it.
        {"quoted", " \"" + real + "/sub/a.wav\"\t", real + "/sub"},
        {"only quotes", "\"\"", ""},
        {"missing file", real + "/sub/missing.wav", real + "/sub"},
        {"through a link", real + "/link/a.wav", real + "/sub"},
        {"home", "~/x.wav", QDir(QDir::homePath()).canonicalPath()},
    };
    for (const Case& c : cases) {
        if (!links && c.field.contains("/link/")) continue;
        Desktop d;
        App app({}, d.hooks());
        app.path_var->set(c.field);
        click(app.btn_open);
        // The whole list is compared, so an empty expectation means that no folder was opened at
        // all, and a filled one that it was opened once.
        const QStringList expected = c.opened.isEmpty() ? QStringList{} : QStringList{c.opened};
        EXPECT_EQ(d.folders, expected) << c.name;
    }
}

TEST(OpenFolder, CommandPerPlatform) {
    using orv::app::Command;
    // The path travels as one separate argument, so the space in "/a b" needs no quoting. The
    // platform is a parameter, which lets every branch run on any host.
    EXPECT_EQ(orv::app::folder_open_command(Os::Other, "/a b"),
              std::optional(Command{"xdg-open", {"/a b"}}));
    EXPECT_EQ(orv::app::folder_open_command(Os::Mac, "/a b"),
              std::optional(Command{"open", {"/a b"}}));
    // No value means that there is no command to start on this platform, which a caller has to
    // handle apart from the other two.
    EXPECT_EQ(orv::app::folder_open_command(Os::Windows, "C:\\a b"), std::nullopt);
}

// --- menu ----------------------------------------------------------------------------------------

TEST(MainWindow, HelpMenu) {
    Desktop d;
    App app({}, d.hooks());
    QMenu* help = app.help_menu();
    // Shown as "Help"; the ampersand only marks H for Alt+H.
    EXPECT_EQ(help->title(), "&Help");
    EXPECT_FALSE(help->isTearOffEnabled());
    const QList<QAction*> actions = help->actions();
    // The separator counts as an action, so three entries make four. The indexes below rely on
    // this number, hence the ASSERT.
    ASSERT_EQ(actions.size(), 4);
    EXPECT_EQ(actions[0]->text(), "Check for Updates");
    EXPECT_EQ(actions[1]->text(), "Support");
    EXPECT_TRUE(actions[2]->isSeparator());
    EXPECT_EQ(actions[3]->text(), "About");

    actions[0]->trigger();
    actions[1]->trigger();
    EXPECT_EQ(d.urls, QStringList({orv::env::PROJECT_URL, orv::env::SUPPORT_URL}));
    actions[3]->trigger();
    // The second window comes from the button, so menu entry and button are both shown to open
    // one.
    click(app.btn_about);
    EXPECT_EQ(app.about_windows().size(), 2);  // every call opens another one
}

// Under Windows' own style the menu bar was drawn white across the dark window.
TEST(MainWindow, TheMenuBarIsDarkUnderThePlatformsStyle) {
    Desktop d;
    App app({}, d.hooks());
    app.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));
    const QImage bar = app.menuBar()->grab().toImage();
    ASSERT_FALSE(bar.isNull());
    // Past the last menu title: the bar's own background.
    const QColor empty = bar.pixelColor(bar.width() - 4, bar.height() / 2);
    // Lightness runs from 0 to 255. The theme's background #0f0f0f has 15, so 48 leaves room for a
    // style's shading while a light bar is far above it.
    EXPECT_LT(empty.lightness(), 48) << empty.name().toStdString();
}

TEST(MainWindow, LogoOpensTheHomePageOnPress) {
    Desktop d;
    App app({}, d.hooks());
    // No release follows: the press alone has to open the page. The right button must then add
    // nothing, so the count stays at one.
    QTest::mousePress(app.logo_label(), Qt::LeftButton);
    EXPECT_EQ(d.urls, QStringList{orv::env::WEBSITE_URL});
    QTest::mousePress(app.logo_label(), Qt::RightButton);
    EXPECT_EQ(d.urls.size(), 1);
}

TEST(MainWindow, AboutWindowsCloseWithTheMainWindow) {
    Desktop d;
    App app({}, d.hooks());
    app.show();
    orv::app::AppTester::show_about(app);
    ASSERT_EQ(app.about_windows().size(), 1);
    // A QPointer becomes null when its object is deleted, so it can be tested after the window is
    // gone, where a plain pointer would dangle.
    QPointer<AboutDialog> about = app.about_windows().first();
    EXPECT_TRUE(about->isVisible());
    EXPECT_FALSE(about->isModal());
    EXPECT_EQ(about->parentWidget(), nullptr);  // not kept above the main window
    app.close();
    // A deferred deletion waits in the event queue, and no event loop runs here to carry it out,
    // so this kind of event is delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(about.isNull());
}

// --- FFmpeg gate ---------------------------------------------------------------------------------

TEST(FfmpegGate, FailureShowsTheDialogAndNoMeter) {
    Desktop d;
    d.ffmpeg_found = false;
    App app({}, d.hooks());
    app.show();
    settle();
    // The meter pointer is null in this state, so code that uses it has to test it first.
    EXPECT_EQ(app.meter, nullptr);
    auto* dialog = app.ffmpeg_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), "FFmpeg Missing");
    EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(dialog->parentWidget(), &app);
    EXPECT_EQ(dialog->size(), QSize(400, 210));
    // Equal minimum and maximum sizes are what keeps the user from resizing the dialog.
    EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());
    // The full screen geometry is used here, not the area free of task bars, so the dialog sits in
    // the middle of the whole screen.
    const QRect screen = app.screen()->geometry();
    EXPECT_EQ(dialog->pos(), orv::app::centred_on_screen(screen, QSize(400, 210)));
    QAccessibleInterface* exit = QAccessible::queryAccessibleInterface(dialog->exit_button());
    EXPECT_EQ(exit->role(), QAccessible::Button);
    EXPECT_EQ(exit->text(QAccessible::Name), "Exit");
    EXPECT_EQ(dialog->exit_button()->toolTip(), "Exit (Esc)");
    // The main window is still built behind it.
    EXPECT_TRUE(app.path_input->isVisible());
    EXPECT_TRUE(app.btn_create->isVisible());
    EXPECT_EQ(app.status_label()->text(), "Ready.");
    // The message and the only way out show whole inside the fixed size.
    for (QWidget* w : {static_cast<QWidget*>(dialog->message_label()), dialog->exit_button()}) {
        // The mapped rectangle has to lie wholly inside the dialog. The height check adds that the
        // widget was not squeezed to make it fit, which the first check alone would miss.
        EXPECT_TRUE(dialog->rect().contains(QRect(w->mapTo(dialog, QPoint(0, 0)), w->size())));
        EXPECT_GE(w->height(), w->sizeHint().height());
    }
}

TEST(FfmpegGate, EveryWayOutClosesTheMainWindow) {
    struct Case {
        const char* name;
        std::function<void(orv::app::FfmpegMissingDialog*)> leave;
    };
    // A gate can be left only once, so the loop builds a new window for each way out. All of them
    // must lead to the same end, or a user could get past the gate into a window without a meter.
    const Case cases[] = {
        {"exit button", [](auto* dlg) { click(dlg->exit_button()); }},
        {"close box", [](auto* dlg) { dlg->close(); }},
        {"escape", [](auto* dlg) { QTest::keyClick(dlg, Qt::Key_Escape); }},
    };
    for (const Case& c : cases) {
        Desktop d;
        d.ffmpeg_found = false;
        App app({}, d.hooks());
        app.show();
        settle();
        auto* dialog = app.ffmpeg_dialog();
        ASSERT_TRUE(dialog->isVisible()) << c.name;
        c.leave(dialog);
        EXPECT_FALSE(dialog->isVisible()) << c.name;
        EXPECT_FALSE(app.isVisible()) << c.name;
    }
}

TEST(FfmpegGate, DialogIsCentredOnTheScreen) {
    struct Case {
        QRect screen;
        QPoint at;
    };
    // Half of the space left over on each axis, plus the screen's own origin: (1920 - 400) / 2 =
    // 760 and (1080 - 210) / 2 = 435. For the second monitor (2560 - 400) / 2 = 1080 is added to
    // its left edge at 1920.
    const Case cases[] = {
        {{0, 0, 1920, 1080}, {760, 435}},
        {{0, 0, 1366, 768}, {483, 279}},
        {{1920, 0, 2560, 1440}, {1920 + 1080, 615}},  // a second monitor to the right
    };
    for (const Case& c : cases) {
        EXPECT_EQ(orv::app::centred_on_screen(c.screen, QSize(400, 210)), c.at);
    }
}

TEST(FfmpegGate, MessageNamesThePlatformsTools) {
    // The text is compared with its line breaks, since the dialog has a fixed size and the breaks
    // decide how many lines it must hold.
    EXPECT_EQ(orv::app::ffmpeg_missing_text(Os::Windows),
              "This app needs FFmpeg (ffmpeg.exe and ffprobe.exe)\nto decode and analyze audio.\n\n"
              "Place them next to this program or install system-wide.");
    EXPECT_TRUE(orv::app::ffmpeg_missing_text(Os::Other).startsWith(
        "This app needs FFmpeg (ffmpeg and ffprobe)\n"));
}

// --- About ---------------------------------------------------------------------------------------

TEST(About, WithAndWithoutAReadableLogo) {
    QTemporaryDir dir;
    // This file exists and has a picture's extension but holds no picture, so checking for the
    // file alone would not be enough: the logo has to depend on whether the picture loads.
    const QString garbage = dir.filePath("orvalen.png");
    QFile f(garbage);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a picture");
    f.close();
    struct Case {
        const char* name;
        QString logo;
        bool shown;
    };
    const Case cases[] = {
        {"shipped logo", shipped_logo(), true},
        {"missing file", dir.filePath("absent.png"), false},
        {"unreadable file", garbage, false},
    };
    for (const Case& c : cases) {
        QStringList opened;
        AboutDialog about(c.logo, [&](const QString& u) { opened << u; });
        about.show();
        settle();
        // Ends the test on a mismatch, because the lines below use the logo pointer whenever a
        // logo was expected.
        ASSERT_EQ(about.logo() != nullptr, c.shown) << c.name;
        // Whichever widget comes first tells whether the logo's space went with it: the logo
        // starts 20 pixels down, while without it the name starts at the very top.
        const QWidget* first = c.shown ? static_cast<QWidget*>(about.logo()) : about.name_label();
        EXPECT_EQ(first->y(), c.shown ? 20 : 0) << c.name;
        if (c.shown) {
            // A quarter of the shipped picture: 1200 / 4 = 300 and 548 / 4 = 137. With 20 pixels
            // above and 10 below it, the name starts at 167.
            EXPECT_EQ(about.logo()->pixmap().deviceIndependentSize().toSize(), QSize(300, 137));
            EXPECT_EQ(about.name_label()->y(), 20 + 137 + 10) << c.name;
        }
        // Fixed at its natural size.
        EXPECT_EQ(about.minimumSize(), about.maximumSize()) << c.name;
        EXPECT_EQ(about.windowTitle(), "About");
        EXPECT_EQ(about.name_label()->text(), "Orv Audio Visualizer 1.0 -");
        EXPECT_EQ(
            about.credit_link()->text(),
            QString("Uses FFmpeg - %1 - Licensed under LGPL v2.1.").arg(orv::env::FFMPEG_URL));
    }
    // A missing logo leaves the rest of the window as it was, only shorter.
    AboutDialog with(shipped_logo(), {});
    AboutDialog without(dir.filePath("absent.png"), {});
    // The windows are never shown, so this call is what runs the layout and gives them heights
    // worth comparing.
    with.adjustSize();
    without.adjustSize();
    // The logo's upper margin, its height and the gap below it vanish together, 167 pixels in all,
    // and nothing else moves.
    EXPECT_EQ(with.height() - without.height(), 20 + 137 + 10);
}

TEST(About, LinksOpenTheirAddressOnPress) {
    QStringList opened;
    AboutDialog about(shipped_logo(), [&](const QString& u) { opened << u; });
    struct Case {
        const char* name;
        QLabel* label;
        const char* url;
    };
    const Case cases[] = {
        {"logo", about.logo(), orv::env::WEBSITE_URL},
        {"updates", about.updates_link(), orv::env::PROJECT_URL},
        {"support", about.support_link(), orv::env::SUPPORT_URL},
        {"home page", about.website_link(), orv::env::WEBSITE_URL},
        {"credit", about.credit_link(), orv::env::FFMPEG_URL},
    };
    for (const Case& c : cases) {
        // Each case must leave exactly its own address. Two of the cases share one, so a leftover
        // entry could otherwise hide a label that does nothing.
        opened.clear();
        QTest::mousePress(c.label, Qt::LeftButton);  // the press alone is enough
        EXPECT_EQ(opened, QStringList{c.url}) << c.name;
        EXPECT_EQ(c.label->cursor().shape(), Qt::PointingHandCursor) << c.name;
    }
    EXPECT_EQ(about.website_link()->text(), orv::env::WEBSITE_URL);
    EXPECT_TRUE(about.website_link()->font().underline());
}

TEST(About, DescriptionWrapsAt460Pixels) {
    // Neither the logo nor the link callback plays a part here, so both are left empty.
    AboutDialog about({}, {});
    const QLabel* d = about.description();
    const QFontMetrics fm = d->fontMetrics();
    // The breaks are real line feeds in the label's text, which is why splitting there gives the
    // lines as they are drawn.
    for (const QString& line : d->text().split('\n')) {
        EXPECT_LE(fm.horizontalAdvance(line), 460) << line.toStdString();
    }
    // Nothing was lost in wrapping.
    EXPECT_EQ(d->text().simplified(), orv::app::about_description().simplified());
}

// --- text wrapping -------------------------------------------------------------------------------

TEST(WrapText, BreaksGreedilyAtSpaces) {
    QFont font("DejaVu Sans");
    // A size in pixels does not vary with the screen's resolution. The widths are measured with
    // the same font and not written as numbers, so the cases also hold when another font stands in
    // for this one.
    font.setPixelSize(10);
    const QFontMetrics fm(font);
    const int word = fm.horizontalAdvance("aaaa");
    const int two = fm.horizontalAdvance("aaaa aaaa");
    struct Case {
        const char* name;
        QString text;
        int width;
        QString expected;
    };
    // A line may be exactly as wide as the limit, and one pixel less makes it break. The space at
    // a break is replaced by the line feed. A single word wider than the limit is left to stick
    // out and is not cut.
    const Case cases[] = {
        {"fits", "aaaa aaaa", two, "aaaa aaaa"},
        {"one short", "aaaa aaaa", two - 1, "aaaa\naaaa"},
        {"long word stays whole", "aaaaaaaaaaaa a", word, "aaaaaaaaaaaa\na"},
        {"keeps breaks and empty lines", "aaaa\n\naaaa aaaa", two, "aaaa\n\naaaa aaaa"},
        {"three lines", "aaaa aaaa aaaa", word, "aaaa\naaaa\naaaa"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(orv::app::wrap_text(c.text, fm, c.width), c.expected) << c.name;
    }
}

// The FFmpeg dialog's first line broke as "... (ffmpeg.exe and" over "ffprobe.exe)".
TEST(WrapText, EvenlyKeepsTheLineCountAndEvensTheLines) {
    QFont font("DejaVu Sans");
    font.setPixelSize(10);
    const QFontMetrics fm(font);
    const QString text = "aaaa aaaa aaaa aaaa aaaa\n\nbb";
    // Room for four of the five words. Filling greedily gives lines of four and one; the even
    // version gives three and two. Both need two lines, so evening out costs no height, and the
    // paragraph after the empty line is left as it is.
    const int width = fm.horizontalAdvance("aaaa aaaa aaaa aaaa");
    EXPECT_EQ(orv::app::wrap_text(text, fm, width), "aaaa aaaa aaaa aaaa\naaaa\n\nbb");
    EXPECT_EQ(orv::app::wrap_text_evenly(text, fm, width), "aaaa aaaa aaaa\naaaa aaaa\n\nbb");
    // What fits one line stays one line.
    EXPECT_EQ(orv::app::wrap_text_evenly("aaaa aaaa", fm, width), "aaaa aaaa");
}

// --- theme and running state ---------------------------------------------------------------------

TEST(Theme, StyleCandidatesPerPlatform) {
    // The names are in order of preference. Each list ends with Fusion, the style Qt offers on
    // every platform, so there is something to fall back on when the native ones are not
    // available.
    EXPECT_EQ(orv::app::style_candidates(Os::Windows),
              QStringList({"windowsvista", "windows", "Fusion"}));
    EXPECT_EQ(orv::app::style_candidates(Os::Mac), QStringList({"macos", "Fusion"}));
    EXPECT_EQ(orv::app::style_candidates(Os::Other), QStringList({"Fusion"}));
}

TEST(Theme, StandardDialogsGetTheDarkPalette) {
    Desktop d;
    App app({}, d.hooks());
    // Comes after the App is built and before the checks: they describe the style and palette used
    // where no native style is preferred.
    if (orv::env::HOST_OS != Os::Other) GTEST_SKIP() << "the platform's own style is used";
    EXPECT_EQ(orv::app::style_name(QApplication::style()).toLower(), "fusion");
    EXPECT_EQ(QApplication::style()->styleHint(QStyle::SH_DialogButtonBox_ButtonsHaveIcons), 0);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor("#0f0f0f"));
    EXPECT_EQ(QApplication::palette().color(QPalette::WindowText), QColor("#ffffff"));
}

TEST(MainWindow, RunningStateDisablesTheButtonsAndSweepsTheMeter) {
    Desktop d;
    App app({}, d.hooks());
    // Switches the window to its running state without starting a job, so nothing can end that
    // state behind the test's back.
    orv::app::AppTester::set_running(app, true, "Audio: a.wav");
    for (auto* b : {app.btn_browse, app.btn_create, app.btn_open, app.btn_about}) {
        EXPECT_EQ(b->state(), orv::controls::RoundedButton::State::Disabled);
    }
    EXPECT_TRUE(app.meter->running());
    EXPECT_EQ(app.status_label()->text(), "Audio: a.wav");
    // A usable path goes in first, so that the disabled state is the only thing left that can keep
    // the click from opening a folder.
    app.path_var->set(QDir::tempPath() + "/a.wav");
    click(app.btn_open);
    EXPECT_TRUE(d.folders.isEmpty());  // a disabled button runs nothing

    // Called without a status text, which leaves the line as it was. The caller that ends a run
    // has to set "Done." or "Error." separately.
    orv::app::AppTester::set_running(app, false);
    for (auto* b : {app.btn_browse, app.btn_create, app.btn_open, app.btn_about}) {
        EXPECT_EQ(b->state(), orv::controls::RoundedButton::State::Normal);
    }
    EXPECT_FALSE(app.meter->running());
    // The sweep must not leave the bar part-filled, or an idle window would look as if work were
    // still going on.
    EXPECT_EQ(app.meter->frac(), 0.0);
    EXPECT_EQ(app.status_label()->text(), "Audio: a.wav");  // no status: the line is kept
}

// --- keyboard ------------------------------------------------------------------------------------

using orv::app::AppTester;
using orv::controls::RoundedButton;

// Shortcuts reach only the active window; keys go where the keyboard is, the path field.
QLineEdit* show_for_keys(App& app) {
    app.show();
    app.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&app));
    QLineEdit* field = app.path_input->line_edit();
    field->setFocus();
    return field;
}

TEST(Keyboard, EachKeyRunsItsButtonsCommandOnlyWhileTheButtonIsEnabled) {
    QTemporaryDir dir;
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        QString field;  // Create must see a blank field; Open Folder needs a path
        // How often the command has run so far.
        std::function<qsizetype(const Desktop&, const App&)> runs;
    };
    // Each case reads its own trace of the command: a warning, a chooser call, an opened folder or
    // an About window. What matters is that it stands at 0 after the first key and at 1 after the
    // second.
    const Case cases[] = {
        // Create on a blank field warns: that is how its run shows without starting a job.
        {"Return: Create", Qt::Key_Return, Qt::NoModifier, "",
         [](const Desktop& d, const App&) { return d.warnings.size(); }},
        {"keypad Enter: Create", Qt::Key_Enter, Qt::KeypadModifier, "",
         [](const Desktop& d, const App&) { return d.warnings.size(); }},
        {"Ctrl+O: Browse", Qt::Key_O, Qt::ControlModifier, "",
         [](const Desktop& d, const App&) { return qsizetype(d.chooser_call.isEmpty() ? 0 : 1); }},
        {"Ctrl+Shift+O: Open Folder", Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier,
         dir.filePath("a.wav"), [](const Desktop& d, const App&) { return d.folders.size(); }},
        {"F1: About", Qt::Key_F1, Qt::NoModifier, "",
         [](const Desktop&, const App& a) { return a.about_windows().size(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Desktop d;
        App app({}, d.hooks());
        QLineEdit* field = show_for_keys(app);

        // Set before the running state begins, and the same for both presses, so the buttons'
        // state is the only difference between them.
        app.path_var->set(c.field);
        AppTester::set_running(app, true, "Audio: a.wav");
        QTest::keyClick(field, c.key, c.mods);
        // A shortcut belongs to the window and not to the button, so it does not follow that
        // disabling the button also stops its key. That has to be checked for each of them.
        EXPECT_EQ(c.runs(d, app), 0) << "ran while its button was disabled";

        AppTester::set_running(app, false);
        QTest::keyClick(field, c.key, c.mods);
        EXPECT_EQ(c.runs(d, app), 1);
        // Most of all for the two Create cases: a blank field has to end in the warning without a
        // job behind it.
        EXPECT_FALSE(app.job_running());
        // Nothing typed into the field by the key itself.
        EXPECT_EQ(field->text(), c.field);
    }
}

TEST(Keyboard, ReturnWithAPathStartsTheJob) {
    Desktop d;
    App app({}, d.hooks());
    QLineEdit* field = show_for_keys(app);
    QTemporaryDir dir;
    // Any text that is not blank gets as far as starting the job. That the file is missing comes
    // out only while the job runs.
    app.path_var->set(dir.filePath("missing.wav"));
    QTest::keyClick(field, Qt::Key_Return);
    // True as soon as the key has been handled, before the event loop runs again, so a second
    // Return right behind the first already meets a disabled button.
    EXPECT_TRUE(app.job_running());
    EXPECT_EQ(app.btn_create->state(), RoundedButton::State::Disabled);
    // Let the job fail on the missing file and end.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !app.job_running(); }, 60000));
    EXPECT_EQ(app.status_var->get(), "Error.");
}

TEST(Keyboard, AltHOpensTheHelpMenuInsteadOfTypingH) {
    Desktop d;
    App app({}, d.hooks());
    QLineEdit* field = show_for_keys(app);
    app.path_var->set("song.wav");
    QTest::keyClick(field, Qt::Key_H, Qt::AltModifier);
    // The menu may open a moment later, so its visibility is waited for; the field is read after
    // that, when a typed "h" would have arrived.
    EXPECT_TRUE(QTest::qWaitFor([&] { return app.help_menu()->isVisible(); }, 2000));
    EXPECT_EQ(app.path_var->get(), "song.wav");
    app.help_menu()->close();
}

TEST(Keyboard, CtrlQClosesTheWindow) {
    Desktop d;
    App app({}, d.hooks());
    QLineEdit* field = show_for_keys(app);
    QTest::keyClick(field, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(app.isVisible());
}

// Ctrl+Q did nothing while an About window had the focus.
TEST(Keyboard, CtrlQInAnAboutWindowClosesTheMainWindowAndIt) {
    Desktop d;
    App app({}, d.hooks());
    show_for_keys(app);
    AppTester::show_about(app);
    ASSERT_EQ(app.about_windows().size(), 1);
    QPointer<AboutDialog> about = app.about_windows().first();
    about->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(about));
    // The key goes to the About window, which is a separate top-level window without a parent, so
    // a shortcut limited to the main window would not see it.
    QTest::keyClick(about, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(app.isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // A window that was closed but not yet deleted counts as well: what matters to the user is
    // that it is gone from the screen.
    EXPECT_TRUE(about.isNull() || !about->isVisible());
}

TEST(Keyboard, EscapeAsksOnlyDuringAJobAndNoKeepsItRunning) {
    Desktop d;
    App app({}, d.hooks());
    QLineEdit* field = show_for_keys(app);
    app.path_var->set("song.wav");
    // With no job there is nothing to stop, so Escape must neither ask nor clear the field.
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_TRUE(d.questions.isEmpty()) << "asked with no job running";
    EXPECT_EQ(app.path_var->get(), "song.wav");

    // Stands in for a running job without doing any work. What it returns shows whether a stop was
    // requested, which the window's own state cannot prove.
    const auto job = AppTester::start_fake_job(app, "song.wav");
    d.answer = false;
    QTest::keyClick(field, Qt::Key_Escape);
    ASSERT_EQ(d.questions.size(), 1);
    // The title is the part before the bar. The rest of the wording is left open.
    EXPECT_TRUE(d.questions[0].startsWith("Stop|"));
    // After a No the job, the stopping flag and the status line must all be as they were, or the
    // window would claim a stop that nobody asked for.
    EXPECT_FALSE(job.stop_requested());
    EXPECT_TRUE(app.job_running());
    EXPECT_FALSE(app.stopping());
    EXPECT_EQ(app.status_var->get(), "Audio: song.wav");
}

TEST(Keyboard, AJobThatEndsDuringTheStopQuestionLeavesTheAnswerToTheUser) {
    // The user's answer to the question, typed just after the job ended on its own: it must
    // reach the question, never the main window (Enter there runs Create, a letter is typed into
    // the field).
    struct Case {
        const char* name;
        QList<Qt::Key> keys;  // sent to the question once the job has ended
    };
    for (const Case& c :
         {Case{"Enter (No)", {Qt::Key_Return}}, Case{"Y then Enter", {Qt::Key_Y, Qt::Key_Return}},
          Case{"N then Escape", {Qt::Key_N, Qt::Key_Escape}}}) {
        SCOPED_TRACE(c.name);
        Desktop d;
        AppHooks hooks = d.hooks();
        hooks.ask_question = {};  // the real question box
        App app({}, hooks);
        QLineEdit* field = show_for_keys(app);
        app.path_var->set("song.wav");
        const auto job = AppTester::start_fake_job(app, "song.wav");
        // Filled in by the timer while the question is open and checked only after it has closed.
        // They start as false, so a question that never appears fails the test.
        bool open_after_the_end = false, closed_by_the_answer = false;
        QString text_after_the_end;
        QStringList buttons_after_the_end;
        // Runs in the question box's own event loop.
        QTimer::singleShot(0, &app, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // Without a box there is nothing to answer. Returning here leaves the flags false, and
            // the checks below report it.
            if (box == nullptr) return;
            // The job ends while the question is still open. The window has to take in the result
            // and change the question, but must not close it, or the keys that follow would go to
            // the main window.
            AppTester::deliver(app, {.type = orv::pipeline::JobEvent::Type::Finished});
            open_after_the_end = box->isVisible();
            text_after_the_end = box->text();
            for (const QAbstractButton* b : box->buttons()) buttons_after_the_end << b->text();
            for (Qt::Key key : c.keys) QTest::keyClick(box, key);
            // Read inside the timer, before control returns to the code that asked, so it shows
            // that the keys themselves closed the box and not the emergency timer below.
            closed_by_the_answer = !box->isVisible();
        });
        // Never hang the run, whatever happens above.
        QTimer::singleShot(10000, &app, [] {
            if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
        });
        // This call does not return until the question is closed, because the box runs its own
        // event loop inside it. Both timers therefore have to be set beforehand.
        QTest::keyClick(field, Qt::Key_Escape);
        QCoreApplication::processEvents();
        EXPECT_TRUE(open_after_the_end);
        EXPECT_TRUE(text_after_the_end.contains("finished")) << text_after_the_end.toStdString();
        // Yes and No were still offered where nothing was left to decide.
        EXPECT_EQ(buttons_after_the_end.size(), 1) << buttons_after_the_end.join('|').toStdString();
        EXPECT_TRUE(closed_by_the_answer);
        EXPECT_FALSE(job.stop_requested());
        // A "Y" or "N" that went astray would have been added to this text.
        EXPECT_EQ(app.path_var->get(), "song.wav");
        EXPECT_FALSE(app.job_running()) << "the answer ran Create";
        EXPECT_EQ(app.status_var->get(), "Done.");
    }
}

TEST(Keyboard, EscapeYesStopsTheJobButKeepsTheWindow) {
    QTemporaryDir dir;
    Desktop d;
    App app({}, d.hooks());
    QLineEdit* field = show_for_keys(app);
    // The order matters: first a job, then its Started event, and only then Escape, since without
    // a job Escape asks nothing.
    const auto job = AppTester::start_fake_job(app, "song.wav");
    AppTester::deliver(app,
                       {.type = orv::pipeline::JobEvent::Type::Started, .text = "Audio: song.wav"});
    d.answer = true;
    QTest::keyClick(field, Qt::Key_Escape);
    // Yes only requests the stop. The job counts as running until its last event arrives, so the
    // buttons stay disabled and the window keeps waiting.
    EXPECT_TRUE(job.stop_requested());
    EXPECT_TRUE(app.stopping());
    EXPECT_EQ(app.status_var->get(), "Stopping…");
    EXPECT_FALSE(app.status_toggle_running());
    // Asked once: a second Escape while the job winds down asks nothing.
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(d.questions.size(), 1);
    // Late news from the job does not hide that it is stopping.
    AppTester::deliver(app, {.type = orv::pipeline::JobEvent::Type::Status, .text = "Tempo"});
    EXPECT_EQ(app.status_var->get(), "Stopping…");
    EXPECT_EQ(app.btn_create->state(), RoundedButton::State::Disabled);

    const QString image = dir.filePath("song_waveform.png");
    // A stopped job reports through the same event as a failed one, and only the error kind tells
    // them apart. That kind has to lead to "Stopped." and no error box, while other failures end
    // in "Error.".
    AppTester::deliver(app, {.type = orv::pipeline::JobEvent::Type::Failed,
                             .text = "The job was stopped.",
                             .outputs = {image},
                             .error = orv::ErrorKind::Stopped});
    EXPECT_EQ(app.status_var->get(), "Stopped.");
    EXPECT_TRUE(d.errors.isEmpty()) << "a stop is no error";
    EXPECT_FALSE(app.job_running());
    EXPECT_FALSE(app.stopping());
    EXPECT_FALSE(app.meter->running());
    for (auto* b : {app.btn_browse, app.btn_create, app.btn_open, app.btn_about}) {
        EXPECT_EQ(b->state(), RoundedButton::State::Normal);
    }
    EXPECT_TRUE(app.isVisible());
    // A stopped job may have written some files already. They are listed in its last event, and
    // the tooltip still names the folder where they are.
    EXPECT_TRUE(app.status_label()->toolTip().contains(QDir::toNativeSeparators(dir.path())));
}

// --- accessibility -------------------------------------------------------------------------------

TEST(Accessibility, EveryControlHasANameARoleAndItsKeyInTheTooltip) {
    Desktop d;
    App app({}, d.hooks());
    struct Case {
        QWidget* widget;
        QString name;
        QAccessible::Role role;
        QString tooltip;
    };
    // The ellipsis and the key belong to the tooltip and not to the name, so a screen reader says
    // "Browse" and gives the key in the description. The path field has no tooltip, which also
    // skips the key check for it.
    const Case cases[] = {
        {app.btn_browse, "Browse", QAccessible::Button, "Browse… (Ctrl+O)"},
        {app.btn_create, "Create", QAccessible::Button, "Create (Enter)"},
        {app.btn_open, "Open Folder", QAccessible::Button, "Open Folder (Ctrl+Shift+O)"},
        {app.btn_about, "About", QAccessible::Button, "About (F1)"},
        {app.meter, "Progress", QAccessible::ProgressBar, "Progress (Esc stops a running job)"},
        {app.path_input->line_edit(), "Audio file", QAccessible::EditableText, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(c.widget);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->role(), c.role);
        EXPECT_EQ(a->text(QAccessible::Name), c.name);
        EXPECT_EQ(c.widget->toolTip(), c.tooltip);
        if (!c.tooltip.isEmpty()) {
            // The key is told to a screen reader too.
            const QString key = c.tooltip.section('(', 1).chopped(1);
            EXPECT_TRUE(a->text(QAccessible::Description).contains(key.section(' ', 0, 0)));
        }
    }
    // Still out of the focus chain: the keys above are the keyboard's way to them.
    for (auto* b : {app.btn_browse, app.btn_create, app.btn_open, app.btn_about}) {
        // No focus by click or Tab means that the keyboard stays in the path field, where the
        // window's shortcuts and typing both work.
        EXPECT_EQ(b->focusPolicy(), Qt::NoFocus);
    }
    EXPECT_FALSE(app.path_input->line_edit()->placeholderText().isEmpty());
}

TEST(Accessibility, StatesFollowTheJobAndPressRunsTheCommand) {
    Desktop d;
    d.file_to_choose = "/music/a.flac";
    App app({}, d.hooks());
    QAccessibleInterface* browse = QAccessible::queryAccessibleInterface(app.btn_browse);
    QAccessibleInterface* meter = QAccessible::queryAccessibleInterface(app.meter);
    ASSERT_NE(browse->actionInterface(), nullptr);
    const QString press = QAccessibleActionInterface::pressAction();
    ASSERT_TRUE(browse->actionInterface()->actionNames().contains(press));

    AppTester::set_running(app, true, "Audio: a.wav");
    EXPECT_TRUE(browse->state().disabled);
    EXPECT_TRUE(meter->state().busy);
    // An assistive program can ask for a press without a mouse or key event, so the disabled state
    // has to be respected on this way in too.
    browse->actionInterface()->doAction(press);
    EXPECT_TRUE(d.chooser_call.isEmpty()) << "a disabled button ran its command";

    AppTester::set_running(app, false);
    EXPECT_FALSE(browse->state().disabled);
    EXPECT_FALSE(meter->state().busy);
    // The same press now goes the whole way: it runs the command, the chooser returns its file,
    // and the path arrives in the field.
    browse->actionInterface()->doAction(press);
    EXPECT_EQ(app.path_var->get(), QDir::toNativeSeparators("/music/a.flac"));
}

// --- a second file -------------------------------------------------------------------------------

TEST(MainWindow, ASecondFileDroppedOrOpenedReplacesTheFirst) {
    QTemporaryDir dir;
    const QString first = dir.filePath("first.wav"), second = dir.filePath("second.flac"),
                  third = dir.filePath("third.mp3");
    for (const QString& f : {first, second, third}) QFile(f).open(QIODevice::WriteOnly);
    Desktop d;
    App app({first}, d.hooks());
    // The field has to hold the first file before the others arrive, or the test would show
    // filling and not replacing.
    ASSERT_EQ(app.path_var->get(), first);
    app.show();

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(second)});
    const QPoint at = app.path_input->mapTo(&app, QPoint(5, 5));
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&app, &enter);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&app, &drop);
    EXPECT_EQ(app.path_var->get(), QDir::toNativeSeparators(second));

    // What the desktop sends a running program for "Open with" (macOS).
    QFileOpenEvent opened(third);
    // Goes to the application object, as the platform would send it, and not to the window. The
    // window therefore has to pick it up from there.
    QCoreApplication::sendEvent(QCoreApplication::instance(), &opened);
    EXPECT_EQ(app.path_var->get(), QDir::toNativeSeparators(third));
    EXPECT_EQ(app.path_input->get(), QDir::toNativeSeparators(third));
}

// --- look ----------------------------------------------------------------------------------------

TEST(Sharp, PictureAtRatioScalesTheFullPictureToDevicePixels) {
    QImage full(1200, 548, QImage::Format_RGB32);
    full.fill(Qt::darkCyan);
    struct Case {
        double dpr;
        QSize device;
    };
    // The device size is the logical size times the ratio, rounded: at 1.5 the width is 200 x 1.5
    // = 300 and the height 91 x 1.5 = 136.5, which becomes 137. The logical size must come out as
    // 200 x 91 each time.
    const Case cases[] = {{1.0, {200, 91}}, {2.0, {400, 182}}, {1.5, {300, 137}}};
    for (const Case& c : cases) {
        const QImage img = orv::app::picture_at_ratio(full, {200, 91}, c.dpr);
        EXPECT_EQ(img.size(), c.device) << c.dpr;
        EXPECT_EQ(img.devicePixelRatio(), c.dpr);
        EXPECT_EQ(img.deviceIndependentSize().toSize(), QSize(200, 91)) << c.dpr;
    }
    // A missing picture or a target without area gives a null image, which callers can test for.
    EXPECT_TRUE(orv::app::picture_at_ratio(QImage(), {200, 91}, 2.0).isNull());
    EXPECT_TRUE(orv::app::picture_at_ratio(full, {0, 91}, 2.0).isNull());
}

// Also run at 200 % (see CMakeLists.txt): the logos must use the screen's own pixel density.
TEST(Sharp, LogosAreDrawnAtTheWindowsPixelRatio) {
    Desktop d;
    d.logo = shipped_logo();
    App app({}, d.hooks());
    app.show();
    AboutDialog about(shipped_logo(), {});
    about.show();
    settle();
    struct Case {
        const char* name;
        QLabel* label;
        QSize logical;
    };
    const Case cases[] = {{"window", app.logo_label(), {200, 91}},
                          {"about", about.logo(), {300, 137}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Read from the shown label, since the ratio belongs to the screen the window is on and
        // may differ between runs.
        const double dpr = c.label->devicePixelRatioF();
        const QPixmap pm = c.label->pixmap();
        EXPECT_EQ(pm.devicePixelRatio(), dpr);
        EXPECT_EQ(pm.deviceIndependentSize().toSize(), c.logical);
        // lround takes halves away from zero, so a height of 137 at a ratio of 1.5 gives 205.5 and
        // then 206 device pixels.
        EXPECT_EQ(pm.size(), QSize(std::lround(c.logical.width() * dpr),
                                   std::lround(c.logical.height() * dpr)));
        // The layout works in logical pixels. A hint in device pixels would make the label twice
        // as large at 200 %.
        EXPECT_EQ(c.label->sizeHint(), c.logical);
    }
}

TEST(Look, HelpMenuSeparatorStandsOutFromTheDarkBackground) {
    Desktop d;
    App app({}, d.hooks());
    app.show();
    QMenu* help = app.help_menu();
    help->popup(app.mapToGlobal(QPoint(0, 0)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return help->isVisible(); }, 2000));
    const QImage shot = help->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // In device pixels, for a run at 200 %.
    const double dpr = shot.devicePixelRatio();
    // The third action is the separator. Its rectangle is in logical pixels while the picture is
    // in device pixels, so each coordinate is multiplied by the ratio.
    const QRect item = help->actionGeometry(help->actions()[2]);
    const int x = static_cast<int>(item.center().x() * dpr);
    // Each starts at the opposite end of the scale, so the first pixel read replaces both.
    int background = 255, brightest = 0;
    // Scans a single column through the separator from top to bottom. The end is one past the last
    // row: with top 50 and bottom 58 at a ratio of 2, y runs from 100 to 117.
    for (int y = static_cast<int>(item.top() * dpr);
         y < static_cast<int>((item.bottom() + 1) * dpr); ++y) {
        const int l = QColor(shot.pixel(x, y)).lightness();
        background = std::min(background, l);
        brightest = std::max(brightest, l);
    }
    help->close();
    // The outline colour #444444 on #0f0f0f: a clear step, where the style's own line was 2-3.
    EXPECT_GE(brightest - background, 40);
}

TEST(Look, DialogButtonsCarryNoStockIcons) {
    // A desktop theme that asks for icons on dialog buttons, as some do.
    class IconsWanted : public QProxyStyle {
      public:
        // The proxy takes ownership of the style it is given, so the Fusion style is freed with
        // it.
        IconsWanted() : QProxyStyle(QStyleFactory::create("Fusion")) {}
        int styleHint(StyleHint h, const QStyleOption* o, const QWidget* w,
                      QStyleHintReturn* r) const override {
            // Only this one question is answered here. Everything else goes on to Fusion, so the
            // two cases differ in nothing but the icons.
            if (h == SH_DialogButtonBox_ButtonsHaveIcons) return 1;
            return QProxyStyle::styleHint(h, o, w, r);
        }
    };
    struct Case {
        const char* name;
        std::unique_ptr<QStyle> style;
        bool icon;
    };
    // The first case is the control: it shows that this theme really does put an icon on the
    // button, without which the second case would pass for no reason.
    Case cases[] = {
        {"theme as it is", std::make_unique<IconsWanted>(), true},
        {"through our style",
         std::unique_ptr<QStyle>(orv::app::without_button_icons(new IconsWanted)), false},
    };
    for (Case& c : cases) {
        QDialogButtonBox box;
        // setStyle does not take ownership. The style belongs to the case, which is declared
        // outside the loop and so outlives the box.
        box.setStyle(c.style.get());
        QPushButton* ok = box.addButton(QDialogButtonBox::Ok);
        EXPECT_EQ(!ok->icon().isNull(), c.icon) << c.name;
    }
}

TEST(Look, LongStatusIsCutAtAWholeCharacterWithTheWholeTextInTheTooltip) {
    Desktop d;
    App app({}, d.hooks());
    app.show();
    settle();
    // Twenty repeats of 15 characters give a text of over 300 characters, far more than the line
    // can hold at the window's minimum width.
    const QString long_text = "Audio: " + QString("very long name ").repeated(20) + "end.wav";
    app.status_var->set(long_text);
    settle();
    orv::app::ElidedLabel* label = app.status_label();
    EXPECT_EQ(app.status_var->get(), long_text);
    EXPECT_EQ(label->full_text(), long_text);
    EXPECT_TRUE(label->text().endsWith("…")) << label->text().toStdString();
    // Without its last character, the ellipsis, the visible text must be an exact beginning of the
    // whole one: the cut is at the end, and no broken character is left before it.
    EXPECT_TRUE(long_text.startsWith(label->text().chopped(1)));
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width());
    EXPECT_EQ(label->toolTip(), long_text);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name), long_text);
    // The window keeps its size; a wider one shows more.
    EXPECT_EQ(app.size(), app.minimumSize());
    const qsizetype shown = label->text().size();
    app.resize(app.width() + 300, app.height());
    settle();
    // The text is cut again from the full one at each new width; working from the already
    // shortened text could never show more.
    EXPECT_GT(label->text().size(), shown);

    app.status_var->set("Ready.");
    EXPECT_EQ(label->text(), "Ready.");
    // A text that fits needs no tooltip, and the one from the long text must not stay behind.
    EXPECT_EQ(label->toolTip(), "");
}

// --- where the results went ----------------------------------------------------------------------

TEST(Results, DoneNamesTheFolderInTheTooltips) {
    QTemporaryDir dir;
    Desktop d;
    App app({}, d.hooks());
    app.path_var->set(dir.filePath("song.wav"));
    // Kept for comparison, because the button's tooltip is extended later and has to return to
    // exactly this text.
    const QString open_tip = app.btn_open->toolTip();
    const QString folder = QDir::toNativeSeparators(dir.path());
    AppTester::start_fake_job(app, "song.wav");
    AppTester::deliver(app,
                       {.type = orv::pipeline::JobEvent::Type::Started, .text = "Audio: song.wav"});
    // The folder comes from the files listed in the event. Both lie in the same one, so it is
    // named once.
    AppTester::deliver(app,
                       {.type = orv::pipeline::JobEvent::Type::Finished,
                        .outputs = {dir.filePath("song_waveform.png"), dir.filePath("song.txt")}});
    EXPECT_EQ(app.status_var->get(), "Done.");
    EXPECT_EQ(app.status_label()->text(), "Done.");
    EXPECT_EQ(app.status_label()->toolTip(), "Results are in " + folder);
    // The button's own tip with its key stays in front, and the folder is added on a line of its
    // own.
    EXPECT_EQ(app.btn_open->toolTip(), open_tip + "\nResults are in " + folder);

    // The next job, or another file in the field, and the old folder is no longer the point.
    AppTester::start_fake_job(app, "song.wav");
    EXPECT_EQ(app.status_label()->toolTip(), "");
    EXPECT_EQ(app.btn_open->toolTip(), open_tip);
    // A second finished job names the folder again, so that the last check has something to remove
    // when the field changes.
    AppTester::deliver(app, {.type = orv::pipeline::JobEvent::Type::Finished,
                             .outputs = {dir.filePath("song.txt")}});
    app.path_var->set(dir.filePath("other.wav"));
    EXPECT_EQ(app.btn_open->toolTip(), open_tip);
}

}  // namespace
