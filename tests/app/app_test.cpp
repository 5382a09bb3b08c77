// The main window and its dialogs, headless. Every outside effect (browser, file manager, file
// dialog, FFmpeg lookup) goes through fakes, so no test opens anything on the desktop.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QScreen>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "app/app.h"
#include "app/desktop.h"
#include "app/dialogs.h"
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

QString shipped_logo() {
    return orv::env::resource_path(QString::fromUtf8(orv::env::ABOUT_IMG));
}

// A small logo for tests where only its presence matters: scaling the shipped one takes a while
// under the sanitizers.
QString small_logo() {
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
    bool ffmpeg_found = true;
    QString logo = small_logo();
    QString file_to_choose;
    QStringList urls;
    QStringList folders;
    QStringList chooser_call;  // title, start folder, filters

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
        return h;
    }
};

void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

void click(QWidget* w) {
    QTest::mousePress(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
    QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
}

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
        if (w == nullptr) continue;
        SCOPED_TRACE(w->metaObject()->className());
        const QRect r = in_window(w);
        const int wanted =
            w->hasHeightForWidth() ? w->heightForWidth(w->width()) : w->sizeHint().height();
        EXPECT_GE(r.height(), wanted);
        EXPECT_GE(r.top(), bottom);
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
    EXPECT_EQ(app.size(), app.minimumSize());
    EXPECT_EQ(app.status_var->get(), "Ready.");
    EXPECT_EQ(app.status_label()->text(), "Ready.");
    EXPECT_EQ(app.path_var->get(), "");
    ASSERT_NE(app.logo_label(), nullptr);
    EXPECT_EQ(app.logo_label()->pixmap().size(), QSize(1200 / 6, 548 / 6));
    ASSERT_NE(app.meter, nullptr);
    EXPECT_EQ(app.meter->bar_width(), 872);
    expect_rows_whole(app);
}

TEST(MainWindow, RowsFollowTheWidthAndTheMinimumHolds) {
    Desktop d;
    App app({}, d.hooks());
    app.show();
    const QSize least = app.minimumSize();
    struct Case {
        QSize asked;
        QSize got;
    };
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
        ASSERT_EQ(app.size(), c.got);
        const int w = c.got.width();
        const QRect browse = in_window(app.btn_browse);
        const QRect field = in_window(app.path_input);
        EXPECT_EQ(browse.right() + 1, w - App::kPad);
        EXPECT_EQ(field.left(), App::kPad);
        EXPECT_EQ(field.right() + 1 + 8, browse.left());
        const QRect meter = in_window(app.meter);
        EXPECT_EQ(meter.left(), App::kPad);
        EXPECT_EQ(meter.width(), w - 2 * App::kPad);
        EXPECT_EQ(app.meter->bar_width(), w - 2 * App::kPad);
        EXPECT_EQ(in_window(app.status_label()).left(), App::kPad);
        expect_rows_whole(app);
    }
}

TEST(MainWindow, MeterCatchesUpAfterStart) {
    // The window may be shown at another width than it was built for; the delayed sync fixes it.
    Desktop d;
    App app({}, d.hooks());
    app.meter->resize(300);
    EXPECT_TRUE(QTest::qWaitFor([&] { return app.meter->bar_width() == 872; }, 2000));
}

// --- command line, Browse, drops -----------------------------------------------------------------

TEST(MainWindow, CommandLinePrefill) {
    QTemporaryDir dir;
    const QString song = dir.filePath("song one.wav");
    QFile(song).open(QIODevice::WriteOnly);
    struct Case {
        const char* name;
        QStringList args;
        QString shown;
    };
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
        EXPECT_EQ(app.path_var->get(), c.shown) << c.name;
        EXPECT_EQ(app.path_input->get(), c.shown) << c.name;
    }
}

TEST(MainWindow, BrowseReplacesTheFieldUnlessCancelled) {
    Desktop d;
    App app({}, d.hooks());
    app.path_var->set("/old/path.wav");

    d.file_to_choose = "";
    click(app.btn_browse);
    EXPECT_EQ(app.path_var->get(), "/old/path.wav");
    EXPECT_EQ(d.chooser_call,
              QStringList({"Choose audio file", QDir::homePath(),
                           "Audio files (*.wav *.flac *.mp3 *.ogg *.m4a *.aac *.aiff *.aif "
                           "*.aifc);;All files (*.*)"}));

    d.file_to_choose = "/music/new.flac";
    click(app.btn_browse);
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
        EXPECT_EQ(orv::app::dropped_file(&data), c.expected) << c.name;

        const QPoint at = app.path_input->mapTo(&app, QPoint(5, 5));
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&app, &enter);
        EXPECT_EQ(enter.isAccepted(), !c.expected.isEmpty()) << c.name;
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
    const Case cases[] = {
        {"empty", "", ""},
        {"blank", " \t  ", ""},
        {"existing file", real + "/sub/a.wav", real + "/sub"},
        {"surrounding spaces", "  " + real + "/sub/a.wav  ", real + "/sub"},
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
        const QStringList expected = c.opened.isEmpty() ? QStringList{} : QStringList{c.opened};
        EXPECT_EQ(d.folders, expected) << c.name;
    }
}

TEST(OpenFolder, CommandPerPlatform) {
    using orv::app::Command;
    EXPECT_EQ(orv::app::folder_open_command(Os::Other, "/a b"),
              std::optional(Command{"xdg-open", {"/a b"}}));
    EXPECT_EQ(orv::app::folder_open_command(Os::Mac, "/a b"),
              std::optional(Command{"open", {"/a b"}}));
    EXPECT_EQ(orv::app::folder_open_command(Os::Windows, "C:\\a b"), std::nullopt);
}

// --- menu ----------------------------------------------------------------------------------------

TEST(MainWindow, HelpMenu) {
    Desktop d;
    App app({}, d.hooks());
    QMenu* help = app.help_menu();
    EXPECT_EQ(help->title(), "Help");
    EXPECT_FALSE(help->isTearOffEnabled());
    const QList<QAction*> actions = help->actions();
    ASSERT_EQ(actions.size(), 4);
    EXPECT_EQ(actions[0]->text(), "Check for Updates");
    EXPECT_EQ(actions[1]->text(), "Support");
    EXPECT_TRUE(actions[2]->isSeparator());
    EXPECT_EQ(actions[3]->text(), "About");

    actions[0]->trigger();
    actions[1]->trigger();
    EXPECT_EQ(d.urls, QStringList({orv::env::PROJECT_URL, orv::env::SUPPORT_URL}));
    actions[3]->trigger();
    click(app.btn_about);
    EXPECT_EQ(app.about_windows().size(), 2);  // every call opens another one
}

TEST(MainWindow, LogoOpensTheHomePageOnPress) {
    Desktop d;
    App app({}, d.hooks());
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
    QPointer<AboutDialog> about = app.about_windows().first();
    EXPECT_TRUE(about->isVisible());
    EXPECT_FALSE(about->isModal());
    EXPECT_EQ(about->parentWidget(), nullptr);  // not kept above the main window
    app.close();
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
    EXPECT_EQ(app.meter, nullptr);
    auto* dialog = app.ffmpeg_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), "FFmpeg Missing");
    EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(dialog->parentWidget(), &app);
    EXPECT_EQ(dialog->size(), QSize(400, 210));
    EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());
    const QRect screen = app.screen()->geometry();
    EXPECT_EQ(dialog->pos(), orv::app::centred_on_screen(screen, QSize(400, 210)));
    // The main window is still built behind it.
    EXPECT_TRUE(app.path_input->isVisible());
    EXPECT_TRUE(app.btn_create->isVisible());
    EXPECT_EQ(app.status_label()->text(), "Ready.");
    // The message and the only way out show whole inside the fixed size.
    for (QWidget* w : {static_cast<QWidget*>(dialog->message_label()), dialog->exit_button()}) {
        EXPECT_TRUE(dialog->rect().contains(QRect(w->mapTo(dialog, QPoint(0, 0)), w->size())));
        EXPECT_GE(w->height(), w->sizeHint().height());
    }
}

TEST(FfmpegGate, EveryWayOutClosesTheMainWindow) {
    struct Case {
        const char* name;
        std::function<void(orv::app::FfmpegMissingDialog*)> leave;
    };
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
    EXPECT_EQ(orv::app::ffmpeg_missing_text(Os::Windows),
              "This app needs FFmpeg (ffmpeg.exe and ffprobe.exe)\nto decode and analyze audio.\n\n"
              "Place them next to this program or install system-wide.");
    EXPECT_TRUE(orv::app::ffmpeg_missing_text(Os::Other).startsWith(
        "This app needs FFmpeg (ffmpeg and ffprobe)\n"));
}

// --- About ---------------------------------------------------------------------------------------

TEST(About, WithAndWithoutAReadableLogo) {
    QTemporaryDir dir;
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
        ASSERT_EQ(about.logo() != nullptr, c.shown) << c.name;
        const QWidget* first = c.shown ? static_cast<QWidget*>(about.logo()) : about.name_label();
        EXPECT_EQ(first->y(), c.shown ? 20 : 0) << c.name;
        if (c.shown) {
            EXPECT_EQ(about.logo()->pixmap().size(), QSize(300, 137));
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
    with.adjustSize();
    without.adjustSize();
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
        opened.clear();
        QTest::mousePress(c.label, Qt::LeftButton);  // the press alone is enough
        EXPECT_EQ(opened, QStringList{c.url}) << c.name;
        EXPECT_EQ(c.label->cursor().shape(), Qt::PointingHandCursor) << c.name;
    }
    EXPECT_EQ(about.website_link()->text(), orv::env::WEBSITE_URL);
    EXPECT_TRUE(about.website_link()->font().underline());
}

TEST(About, DescriptionWrapsAt460Pixels) {
    AboutDialog about({}, {});
    const QLabel* d = about.description();
    const QFontMetrics fm = d->fontMetrics();
    for (const QString& line : d->text().split('\n')) {
        EXPECT_LE(fm.horizontalAdvance(line), 460) << line.toStdString();
    }
    // Nothing was lost in wrapping.
    EXPECT_EQ(d->text().simplified(), orv::app::about_description().simplified());
}

// --- text wrapping -------------------------------------------------------------------------------

TEST(WrapText, BreaksGreedilyAtSpaces) {
    QFont font("DejaVu Sans");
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

// --- theme and running state ---------------------------------------------------------------------

TEST(Theme, StyleCandidatesPerPlatform) {
    EXPECT_EQ(orv::app::style_candidates(Os::Windows),
              QStringList({"windowsvista", "windows", "Fusion"}));
    EXPECT_EQ(orv::app::style_candidates(Os::Mac), QStringList({"macos", "Fusion"}));
    EXPECT_EQ(orv::app::style_candidates(Os::Other), QStringList({"Fusion"}));
}

TEST(Theme, StandardDialogsGetTheDarkPalette) {
    Desktop d;
    App app({}, d.hooks());
    if (orv::env::HOST_OS != Os::Other) GTEST_SKIP() << "the platform's own style is used";
    EXPECT_EQ(QApplication::style()->name().toLower(), "fusion");
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor("#0f0f0f"));
    EXPECT_EQ(QApplication::palette().color(QPalette::WindowText), QColor("#ffffff"));
}

TEST(MainWindow, RunningStateDisablesTheButtonsAndSweepsTheMeter) {
    Desktop d;
    App app({}, d.hooks());
    orv::app::AppTester::set_running(app, true, "Audio: a.wav");
    for (auto* b : {app.btn_browse, app.btn_create, app.btn_open, app.btn_about}) {
        EXPECT_EQ(b->state(), orv::controls::RoundedButton::State::Disabled);
    }
    EXPECT_TRUE(app.meter->running());
    EXPECT_EQ(app.status_label()->text(), "Audio: a.wav");
    app.path_var->set(QDir::tempPath() + "/a.wav");
    click(app.btn_open);
    EXPECT_TRUE(d.folders.isEmpty());  // a disabled button runs nothing

    orv::app::AppTester::set_running(app, false);
    for (auto* b : {app.btn_browse, app.btn_create, app.btn_open, app.btn_about}) {
        EXPECT_EQ(b->state(), orv::controls::RoundedButton::State::Normal);
    }
    EXPECT_FALSE(app.meter->running());
    EXPECT_EQ(app.meter->frac(), 0.0);
    EXPECT_EQ(app.status_label()->text(), "Audio: a.wav");  // no status: the line is kept
}

}  // namespace
