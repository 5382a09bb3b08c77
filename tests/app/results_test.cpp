// The results window headless: the readout's words, a figure's view (fit, zoom, pan, the pixel
// under a point, refusing hostile PNGs), the window's parts and keys, and the main window's View
// menu. The window under a real X server and pointer is results_x11_test.cpp.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>

#include "app/app.h"
#include "app/figure_view.h"
#include "app/readout.h"
#include "app/results_window.h"
#include "app/text_layout.h"
#include "app_tester.h"
#include "controls/palette.h"
#include "controls/rounded_button.h"
#include "controls/text_variable.h"
#include "plot/axes.h"
#include "plot/colormap.h"
#include "plot/plot.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace orv::app {
namespace {

using plot::AxisInfo;
using plot::AxisScale;
using plot::ColorbarInfo;
using plot::FigureAxes;

// --- the readout's words -------------------------------------------------------------------------

TEST(Readout, TimesNotesAndFrequencies) {
    struct TimeCase {
        double seconds;
        const char* text;
    };
    const TimeCase times[] = {
        {0, "00:00.000"},
        {1.5, "00:01.500"},
        {59.9996, "01:00.000"},
        {61.0234, "01:01.023"},
        {4500, "75:00.000"},
        {-0.1, "--:--.---"},
        {std::nan(""), "--:--.---"},
    };
    for (const TimeCase& c : times)
        EXPECT_EQ(format_time(c.seconds).toStdString(), c.text) << c.seconds;

    struct NoteCase {
        double hz;
        const char* text;
    };
    const NoteCase notes[] = {
        {440, "A4 +0"},  {441.0, "A4 +4"},   {1000, "B5 +21"},   {261.6256, "C4 +0"},
        {27.5, "A0 +0"}, {8.1758, "C-1 +0"}, {466.16, "A#4 +0"}, {447, "A4 +27"},
        {0, ""},         {7.9, ""},          {-440, ""},         {std::nan(""), ""},
    };
    for (const NoteCase& c : notes) EXPECT_EQ(note_name(c.hz).toStdString(), c.text) << c.hz;

    EXPECT_EQ(format_frequency(1000.4), "1000 Hz");
    EXPECT_EQ(format_frequency(55.34), "55.3 Hz");
}

FigureAxes spectrogram_axes(QRect plot) {
    FigureAxes a;
    a.plot = plot;
    a.x = AxisInfo{"time", "s", AxisScale::Linear, 0, 10};
    a.y = AxisInfo{"frequency", "Hz", AxisScale::Linear, 0, 2000};
    a.colorbar = ColorbarInfo{"level", "dB", -80, 0, "magma", plot::kColormapSize};
    return a;
}

TEST(Readout, EachFigureInItsOwnUnits) {
    // 100 x 100 plot at (10, 20): column 49 is centred on 4.95 s, row 69 on 600 Hz.
    QImage image(200, 200, QImage::Format_RGB32);
    image.fill(plot::magma()[0]);
    image.setPixel(59, 89, plot::magma()[128]);
    const FigureAxes sg = spectrogram_axes(QRect(10, 20, 100, 100));
    FigureAxes wave = sg;
    wave.colorbar.reset();
    wave.y = AxisInfo{"amplitude", "FS", AxisScale::Linear, -1, 1};
    FigureAxes rms = wave;
    rms.y = AxisInfo{"rms", "FS", AxisScale::Linear, 0, 0.2};
    FigureAxes log = sg;
    log.y = AxisInfo{"frequency", "Hz", AxisScale::Log, 20, 20000};

    struct Case {
        const char* name;
        const FigureAxes& axes;
        QPoint pixel;
        const char* text;
    };
    const Case cases[] = {
        {"spectrogram, a colour",
         sg,
         {59, 89},
         "Time 00:04.950   Frequency 610 Hz (D#5 -34)   Level -40.0 dB"},
        {"spectrogram, the floor",
         sg,
         {60, 89},
         "Time 00:05.050   Frequency 610 Hz (D#5 -34)   Level -80.0 dB (floor)"},
        {"log spectrogram",
         log,
         {10, 119},
         "Time 00:00.050   Frequency 20.7 Hz (E0 +8)   Level -80.0 dB (floor)"},
        {"waveform", wave, {109, 20}, "Time 00:09.950   Amplitude 0.990"},
        {"waveform, below zero", wave, {10, 94}, "Time 00:00.050   Amplitude -0.490"},
        {"dynamics", rms, {10, 20}, "Time 00:00.050   RMS 0.199 (-14.0 dBFS)"},
        {"dynamics at zero", rms, {10, 119}, "Time 00:00.050   RMS 0.001 (-60.0 dBFS)"},
        {"left of the plot", sg, {9, 50}, ""},
        {"below the plot", sg, {50, 120}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readout_at(c.axes, image, c.pixel).toStdString(), c.text) << c.name;
    }
}

// --- a figure's view -----------------------------------------------------------------------------

// A figure-like PNG: white, a plot of the floor colour with one bright one-pixel line at row
// `line_row` (thin enough that any scaled-down copy loses it), and the axes text unless told not.
QString write_figure(const QString& path, int line_row, bool with_axes = true) {
    QImage img(1800, 900, QImage::Format_RGB32);
    img.fill(Qt::white);
    const QRect plot(100, 50, 1600, 800);
    for (int y = plot.top(); y <= plot.bottom(); ++y) {
        const QRgb c = y == line_row ? plot::magma()[255] : plot::magma()[0];
        for (int x = plot.left(); x <= plot.right(); ++x) img.setPixel(x, y, c);
    }
    if (with_axes) {
        img.setText(plot::kAxesKeyword,
                    QString::fromStdString(plot::axes_text(spectrogram_axes(plot))));
    }
    plot::write_png(img, path, plot::PngFilter::None);
    return path;
}

struct Shown {
    explicit Shown(QWidget* w) : widget(w) {
        w->resize(600, 320);
        w->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
    }
    QWidget* widget;
};

TEST(FigureView, FitsZoomsAndPansWithinThePicture) {
    QTemporaryDir dir;
    FigureView view(nullptr, "Spectrogram", write_figure(dir.filePath("f.png"), 400));
    Shown shown(&view);
    ASSERT_TRUE(view.loaded());
    ASSERT_FALSE(view.image().isNull());
    const double dpr = view.devicePixelRatioF();
    // Fitted: the whole picture inside, touching two opposite sides.
    EXPECT_DOUBLE_EQ(view.zoom(), 1.0);
    EXPECT_NEAR(view.device_scale(), std::min(600 * dpr / 1800, 320 * dpr / 900), 1e-9);
    EXPECT_EQ(view.pixel_at(view.widget_point_of({0, 0})), QPoint(0, 0));
    EXPECT_EQ(view.pixel_at(view.widget_point_of({1799, 899})), QPoint(1799, 899));

    // The point under an anchor stays there through a zoom.
    view.zoom_in();
    EXPECT_DOUBLE_EQ(view.zoom(), FigureView::kZoomStep);
    for (int i = 0; i < 40; ++i) view.zoom_in();
    EXPECT_NEAR(view.device_scale(), FigureView::kMaxDeviceScale, 1e-9);

    // Panning stops at the picture's edges.
    for (int i = 0; i < 400; ++i) view.pan_by({-FigureView::kPanStep, -FigureView::kPanStep});
    EXPECT_EQ(view.pixel_at({0.5, 0.5}), QPoint(0, 0));
    for (int i = 0; i < 400; ++i) view.pan_by({FigureView::kPanStep, FigureView::kPanStep});
    EXPECT_EQ(view.pixel_at({view.width() - 0.5, view.height() - 0.5}), QPoint(1799, 899));

    for (int i = 0; i < 100; ++i) view.zoom_out();
    EXPECT_DOUBLE_EQ(view.zoom(), 1.0);
    view.zoom_in();
    view.fit();
    EXPECT_DOUBLE_EQ(view.zoom(), 1.0);
    EXPECT_EQ(view.centre(), QPointF(900, 450));
}

TEST(FigureView, KeysZoomPanAndFit) {
    QTemporaryDir dir;
    FigureView view(nullptr, "Spectrogram", write_figure(dir.filePath("f.png"), 400));
    Shown shown(&view);
    QTest::keyClick(&view, Qt::Key_Plus);
    QTest::keyClick(&view, Qt::Key_Equal);
    EXPECT_DOUBLE_EQ(view.zoom(), FigureView::kZoomStep * FigureView::kZoomStep);
    const QPointF before = view.centre();
    QTest::keyClick(&view, Qt::Key_Right);
    EXPECT_GT(view.centre().x(), before.x());
    QTest::keyClick(&view, Qt::Key_Down);
    EXPECT_GT(view.centre().y(), before.y());
    QTest::keyClick(&view, Qt::Key_Minus);
    EXPECT_DOUBLE_EQ(view.zoom(), FigureView::kZoomStep);
    QTest::keyClick(&view, Qt::Key_0);
    EXPECT_DOUBLE_EQ(view.zoom(), 1.0);
}

// The readout reads the full-size picture: a one-pixel line that the scaled copy on the screen
// has averaged away still reads at its own level.
TEST(FigureView, ReadoutComesFromTheFullSizePicture) {
    QTemporaryDir dir;
    FigureView view(nullptr, "Spectrogram", write_figure(dir.filePath("f.png"), 400));
    Shown shown(&view);
    ASSERT_LT(view.device_scale(), 1.0);
    view.repaint();
    // Made at the screen's own pixel density, not stretched from a smaller one.
    const QSize device(static_cast<int>(std::lround(1800 * view.device_scale())),
                       static_cast<int>(std::lround(900 * view.device_scale())));
    EXPECT_EQ(view.cached_pixmap().size(), device);
    EXPECT_EQ(view.cached_pixmap().devicePixelRatio(), 1.0);
    const QString on_line = view.readout_for(view.widget_point_of({900, 400}));
    EXPECT_TRUE(on_line.endsWith("Level -0.3 dB")) << on_line.toStdString();
    const QString beside = view.readout_for(view.widget_point_of({900, 600}));
    EXPECT_TRUE(beside.endsWith("Level -80.0 dB (floor)")) << beside.toStdString();
    // Outside the plot, on the white margin.
    EXPECT_EQ(view.readout_for(view.widget_point_of({20, 20})), outside_plot_readout());
}

TEST(FigureView, APictureWithoutAxesIsShownWithoutAReadout) {
    QTemporaryDir dir;
    FigureView view(nullptr, "Waveform", write_figure(dir.filePath("plain.png"), 400, false));
    Shown shown(&view);
    EXPECT_FALSE(view.image().isNull());
    EXPECT_FALSE(view.axes().has_value());
    EXPECT_EQ(view.readout_for(view.widget_point_of({900, 400})), no_axes_readout());
}

// A PNG header that claims a huge picture is refused before anything is decoded; damaged or
// missing files give a message in place of the figure.
TEST(FigureView, HostilePicturesAreRefusedWithAMessage) {
    QTemporaryDir dir;
    const QByteArray good =
        plot::encode_png(QImage(4, 4, QImage::Format_RGB32), plot::PngFilter::None);
    // IHDR's width and height are bytes 16 to 23; the CRC is left wrong, as a forger might.
    QByteArray huge = good;
    for (int i = 16; i < 24; ++i) huge[i] = i % 4 == 1 ? '\x01' : '\0';
    QByteArray broken = good.left(40) + QByteArray(500, 'x');
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* says;
    };
    const Case cases[] = {
        {"huge.png", huge, "could not be read"},
        {"broken.png", broken, "could not be read"},
        {"text.png", "not a picture at all", "could not be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile f(dir.filePath(c.name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.bytes);
        f.close();
        FigureView view(nullptr, "Figure", f.fileName());
        view.load();
        EXPECT_TRUE(view.image().isNull());
        EXPECT_TRUE(view.error().contains(c.says)) << view.error().toStdString();
        EXPECT_EQ(view.readout_for({5, 5}), "");
    }
    FigureView missing(nullptr, "Figure", dir.filePath("none.png"));
    missing.load();
    EXPECT_EQ(missing.error(), "none.png is missing.");
}

TEST(FigureView, TooManyPixelsAreNotDecoded) {
    // A real PNG of a picture wider than the bound: refused by its header.
    QTemporaryDir dir;
    const QString path = dir.filePath("wide.png");
    QImage wide(FigureView::kMaxSide + 1, 1, QImage::Format_RGB32);
    wide.fill(Qt::black);
    plot::write_png(wide, path, plot::PngFilter::None);
    FigureView view(nullptr, "Figure", path);
    view.load();
    EXPECT_TRUE(view.image().isNull());
    EXPECT_EQ(view.error(), QStringLiteral("wide.png is too large to show (%1 x 1 pixels).")
                                .arg(FigureView::kMaxSide + 1));
}

#if !defined(_WIN32)
TEST(FigureView, APipeNamedLikeAFigureDoesNotBlock) {
    QTemporaryDir dir;
    const QString path = dir.filePath("fifo.png");
    ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    FigureView view(nullptr, "Figure", path);
    view.load();  // returns: nothing opens the pipe
    EXPECT_TRUE(view.image().isNull());
}
#endif

// --- the window ----------------------------------------------------------------------------------

// Five outputs beside `audio` (which need not exist): figures with axes, and a report.
pipeline::JobPaths write_outputs(const QString& audio) {
    const pipeline::JobPaths paths = results_paths(audio);
    for (const QString& image : paths.images) write_figure(image, 300);
    QFile report(paths.report);
    EXPECT_TRUE(report.open(QIODevice::WriteOnly));
    report.write("File: song.wav\nTempo: ~120.0 BPM\n");
    return paths;
}

TEST(ResultsWindow, ShowsTheFiguresTheReportAndOpensTheFolder) {
    QTemporaryDir dir;
    const pipeline::JobPaths paths = write_outputs(dir.filePath("song.wav"));
    QStringList opened;
    ResultsOptions options;
    options.open_folder = [&opened](const QString& f) { opened << f; };
    QPointer<ResultsWindow> w = new ResultsWindow(paths, options);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    EXPECT_TRUE(w->windowTitle().startsWith("song.wav")) << w->windowTitle().toStdString();
    ASSERT_EQ(w->tabs()->count(), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(w->figure(i)->path(), paths.images[static_cast<std::size_t>(i)]);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w->figure(i));
        EXPECT_EQ(a->role(), QAccessible::Graphic);
        EXPECT_EQ(a->text(QAccessible::Name), ResultsWindow::titles()[static_cast<std::size_t>(i)]);
    }
    // Only what has been shown is decoded.
    EXPECT_TRUE(w->figure(0)->loaded());
    EXPECT_FALSE(w->figure(3)->loaded());
    QAccessibleInterface* readout = QAccessible::queryAccessibleInterface(w->readout_line());
    EXPECT_EQ(readout->role(), QAccessible::StatusBar);

    EXPECT_TRUE(w->report_view()->isReadOnly());
    EXPECT_EQ(w->report_view()->toPlainText(), "File: song.wav\nTempo: ~120.0 BPM\n");
    EXPECT_TRUE(w->report_view()->textInteractionFlags() & Qt::TextSelectableByMouse);

    QTest::mousePress(w->open_button(), Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(w->open_button(), Qt::LeftButton, {}, QPoint(5, 5));
    QTest::keyClick(w, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(opened, QStringList({paths.folder, paths.folder}));

    QTest::keyClick(w->current_figure(), Qt::Key_4, Qt::ControlModifier);
    EXPECT_EQ(w->tabs()->currentIndex(), 3);
    EXPECT_TRUE(w->figure(3)->loaded());
    QTest::keyClick(w->current_figure(), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(w->tabs()->currentIndex(), 0);
    QTest::keyClick(w->current_figure(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(w->tabs()->currentIndex(), 3);

    // Closed, it is gone, and its pictures with it.
    QTest::keyClick(w->current_figure(), Qt::Key_W, Qt::ControlModifier);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.isNull());
}

TEST(ResultsWindow, TabReachesTheReportAndEscapeCloses) {
    QTemporaryDir dir;
    QPointer<ResultsWindow> w = new ResultsWindow(write_outputs(dir.filePath("song.wav")));
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QApplication::setActiveWindow(w);
    w->figure(0)->setFocus();
    for (int i = 0; i < 4 && !w->report_view()->hasFocus(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    ASSERT_TRUE(w->report_view()->hasFocus());
    QTest::keyClick(w->report_view(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(w->report_view()->textCursor().selectedText(),
              QStringLiteral("File: song.wav\u2029Tempo: ~120.0 BPM\u2029"));
    QTest::keyClick(w->report_view(), Qt::Key_Escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.isNull());
}

// Under Windows' own style a style sheet on the window turned the readout dark grey on the dark
// background and gave the rounded button white corners.
TEST(ResultsWindow, ReadoutAndButtonKeepTheDarkLookUnderThePlatformsStyle) {
    QTemporaryDir dir;
    ResultsWindow w(write_outputs(dir.filePath("song.wav")));
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_EQ(w.readout_line()->palette().color(w.readout_line()->foregroundRole()),
              controls::palette::kText);
    EXPECT_EQ(w.open_button()->palette().color(QPalette::Window), controls::palette::kBackground);
    // The button's face corners blend into the window: its rounded picture's corner is clear.
    EXPECT_EQ(qAlpha(w.open_button()->picture().pixel(0, 0)), 0);
}

TEST(ResultsWindow, MissingOutputsAreNamed) {
    QTemporaryDir dir;
    const QString audio = dir.filePath("song.flac");
    const pipeline::JobPaths paths = results_paths(audio);
    EXPECT_EQ(missing_outputs(paths), paths.outputs());
    write_outputs(audio);
    EXPECT_TRUE(missing_outputs(paths).isEmpty());
    QFile::remove(paths.report);
    EXPECT_EQ(missing_outputs(paths), QStringList{paths.report});
    const QString text = missing_outputs_text(audio, {paths.report});
    EXPECT_TRUE(text.contains(QDir::toNativeSeparators(paths.report))) << text.toStdString();
}

// --- the main window's View menu -----------------------------------------------------------------

AppHooks quiet_hooks(QStringList* folders) {
    AppHooks h;
    h.ensure_ffmpeg = [] { return true; };
    h.open_url = [](const QString&) {};
    h.open_folder = [folders](const QString& f) { *folders << f; };
    h.show_warning = [](QWidget*, const QString&, const QString&) {};
    h.show_error = [](QWidget*, const QString&, const QString&) {};
    h.ask_question = [](QWidget*, const QString&, const QString&) { return false; };
    return h;
}

TEST(ViewMenu, ResultsFollowsTheOutputsOfTheFieldsFile) {
    QTemporaryDir dir;
    QStringList folders;
    App app({}, quiet_hooks(&folders));
    const QList<QAction*> menus = app.menuBar()->actions();
    ASSERT_EQ(menus.size(), 2);
    EXPECT_EQ(menus[0]->text(), "&View");
    EXPECT_EQ(menus[1]->text(), "&Help");
    QAction* results = app.results_action();
    EXPECT_EQ(results->text(), "Results");
    EXPECT_EQ(results->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_R));
    EXPECT_FALSE(results->isEnabled());

    const QString audio = dir.filePath("song.wav");
    app.path_var->set(audio);
    QTest::qWait(400);
    EXPECT_FALSE(results->isEnabled()) << "no outputs yet";
    write_outputs(audio);
    app.path_var->set(QStringLiteral("  \"%1\"  ").arg(audio));  // as the field takes it
    EXPECT_FALSE(results->isEnabled()) << "looked at before the field rests";
    EXPECT_TRUE(QTest::qWaitFor([&] { return results->isEnabled(); }, 2000));
    // Opening the menu looks at once: outputs gone since are seen.
    QFile::rename(audio.chopped(4) + ".txt", audio.chopped(4) + ".old");
    emit app.view_menu()->aboutToShow();
    EXPECT_FALSE(results->isEnabled());
    QFile::rename(audio.chopped(4) + ".old", audio.chopped(4) + ".txt");
    emit app.view_menu()->aboutToShow();
    EXPECT_TRUE(results->isEnabled());

    // Not while a job runs: its outputs are being replaced.
    AppTester::set_running(app, true, "Audio: song.wav");
    EXPECT_FALSE(results->isEnabled());
    AppTester::set_running(app, false);
    EXPECT_TRUE(results->isEnabled());

    app.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));
    EXPECT_EQ(app.results_window(), nullptr) << "opened on its own";
    const QString status = app.status_var->get();
    QTest::keyClick(&app, Qt::Key_R, Qt::ControlModifier);
    QPointer<ResultsWindow> first = app.results_window();
    ASSERT_FALSE(first.isNull());
    EXPECT_TRUE(first->windowTitle().startsWith("song.wav"));
    // Again: the new window replaces the old one.
    results->trigger();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    QPointer<ResultsWindow> second = app.results_window();
    ASSERT_FALSE(second.isNull());
    // Its Open Folder is the window's own hook.
    QTest::keyClick(second, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(folders, QStringList{QFileInfo(audio).absolutePath()});
    EXPECT_EQ(app.status_var->get(), status);
    // Ctrl+Q there closes the main window, and it closes with the main window.
    QApplication::setActiveWindow(second);
    QTest::keyClick(second, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(app.isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(second.isNull());
}

}  // namespace
}  // namespace orv::app
