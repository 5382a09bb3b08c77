// The results window through a real X server, driven by real pointer and key events (xdotool,
// through XTEST) as a user drives it: a job on a clip of silence with a 1 kHz tone burst, then
// Ctrl+R; the readout over the tone and over the silence of the linear spectrogram; zoom, pan and
// fit by their keys, the wheel and dragging; closing gives the window back; and `orv --results`
// opens the same window. The program starts its own Xvfb, so it needs no display of the caller's.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>

#include "app/app.h"
#include "app/figure_view.h"
#include "app/results_window.h"
#include "app/text_layout.h"
#include "controls/rounded_button.h"
#include "controls/text_variable.h"
#include "dsp/frames.h"
#include "support/fixtures.h"

namespace orv::app {
namespace {

constexpr int kRate = 22050;
constexpr double kToneHz = 1000;
constexpr double kToneStart = 1.0, kToneEnd = 2.5, kClipSeconds = 4.0;
constexpr int kWaitMs = 120000;  // a sanitizer build's job on a busy machine

// 1 s of silence, 1.5 s of a 1 kHz sine, 1.5 s of silence.
QString write_clip(const QString& path) {
    std::vector<float> clip(static_cast<std::size_t>(kClipSeconds * kRate), 0.f);
    const std::vector<float> tone = test::sine(kToneHz, kToneEnd - kToneStart, kRate, 0.5);
    std::copy(tone.begin(), tone.end(), clip.begin() + static_cast<long>(kToneStart * kRate));
    test::write_wav16(path, clip, kRate, 1);
    return path;
}

void xdotool(const QStringList& args) {
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), args), 0)
        << args.join(' ').toStdString();
}

// The X screen's pixel under a widget's logical point (a scale factor multiplies both).
QPoint on_screen(const QWidget* w, QPointF p) {
    const QPointF global = w->mapToGlobal(p);
    const double dpr = w->devicePixelRatioF();
    return QPoint(static_cast<int>(std::lround(global.x() * dpr)),
                  static_cast<int>(std::lround(global.y() * dpr)));
}

void move_pointer(const QWidget* w, QPointF p) {
    const QPoint s = on_screen(w, p);
    xdotool({"mousemove", "--sync", QString::number(s.x()), QString::number(s.y())});
}

// Keys go to the window that has the X input focus; without a window manager, that is set here.
void focus(QWidget* w) {
    w->activateWindow();
    xdotool({"windowfocus", QString::number(w->window()->winId())});
    EXPECT_TRUE(QTest::qWaitFor([w] { return w->isActiveWindow(); }, 5000));
}

// Presses keys and waits (a busy machine may be slow to deliver them) until `done` holds.
bool key(const QString& keys, const std::function<bool()>& done) {
    xdotool({"key", "--delay", "30", keys});
    return QTest::qWaitFor(done, 5000);
}

struct Reading {
    double seconds = -1, hz = -1, db = 1;
    bool floor = false;
};

std::optional<Reading> parse(const QString& text) {
    static const QRegularExpression re(QStringLiteral(
        R"(^Time (\d+):(\d+\.\d+)   Frequency ([\d.]+) Hz \([^)]*\)   Level (-?[\d.]+) dB( \(floor\))?$)"));
    const auto m = re.match(text);
    if (!m.hasMatch()) return std::nullopt;
    Reading r;
    r.seconds = m.captured(1).toDouble() * 60 + m.captured(2).toDouble();
    r.hz = m.captured(3).toDouble();
    r.db = m.captured(4).toDouble();
    r.floor = !m.captured(5).isEmpty();
    return r;
}

// The picture pixel at a time and frequency of a figure's axes.
QPoint pixel_of(const plot::FigureAxes& a, double seconds, double hz) {
    const double fx = a.x.fraction_of(seconds), fy = a.y.fraction_of(hz);
    return QPoint(
        a.plot.left() + static_cast<int>(std::floor(fx * a.plot.width())),
        a.plot.top() + a.plot.height() - 1 - static_cast<int>(std::floor(fy * a.plot.height())));
}

// Reads the readout once the pointer is at a picture pixel of the view.
QString read_at(ResultsWindow* w, FigureView* view, QPoint px) {
    move_pointer(view, view->widget_point_of(px));
    const QString expected = view->readout_for(view->mapFromGlobal(QCursor::pos()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return w->readout_line()->full_text() == expected; }, 5000));
    return w->readout_line()->full_text();
}

void maybe_screenshot(const QString& name) {
    const QString dir = qEnvironmentVariable("ORV_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    QTest::qWait(300);
    QGuiApplication::primaryScreen()->grabWindow(0).save(QDir(dir).filePath(name + ".png"));
}

AppHooks hooks() {
    AppHooks h;
    h.open_url = [](const QString&) {};
    h.open_folder = [](const QString&) {};
    h.show_warning = [](QWidget*, const QString& t, const QString& s) {
        ADD_FAILURE() << t.toStdString() << ": " << s.toStdString();
    };
    h.show_error = h.show_warning;
    h.ask_question = [](QWidget*, const QString&, const QString&) { return false; };
    return h;
}

TEST(ResultsX11, AJobThenCtrlRThenTheReadoutZoomAndPanUnderARealPointer) {
    QTemporaryDir dir;
    const QString audio = write_clip(dir.filePath("tone burst.wav"));
    App app({audio}, hooks());
    app.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));
    EXPECT_FALSE(app.results_action()->isEnabled());

    // Create, clicked.
    move_pointer(app.btn_create, QRectF(app.btn_create->rect()).center());
    xdotool({"click", "1"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.job_running(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app.job_running(); }, kWaitMs));
    EXPECT_EQ(app.status_var->get(), "Done.");
    EXPECT_EQ(app.results_window(), nullptr) << "opened on its own";
    maybe_screenshot("main-done");

    focus(&app);
    ASSERT_TRUE(key("ctrl+r", [&] { return app.results_window() != nullptr; }));
    QPointer<ResultsWindow> w = app.results_window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    EXPECT_TRUE(w->windowTitle().startsWith("tone burst.wav")) << w->windowTitle().toStdString();
    EXPECT_EQ(app.status_var->get(), "Done.");
    maybe_screenshot("results-waveform");

    focus(w);
    ASSERT_TRUE(key("ctrl+2", [&] { return w->tabs()->currentIndex() == 1; }));
    FigureView* view = w->figure(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->loaded() && !view->image().isNull(); }, 10000));
    ASSERT_TRUE(view->axes().has_value());
    const plot::FigureAxes axes = *view->axes();
    ASSERT_TRUE(axes.colorbar.has_value());
    const double column_s = static_cast<double>(dsp::kHopSamples) / kRate;
    const double bin_hz = static_cast<double>(kRate) / dsp::kFftSize;

    // Silence, at the fitted size: the colour bar's floor.
    {
        const QString text = read_at(w, view, pixel_of(axes, 0.5, kToneHz));
        const auto r = parse(text);
        ASSERT_TRUE(r) << text.toStdString();
        EXPECT_TRUE(r->floor) << text.toStdString();
        EXPECT_DOUBLE_EQ(r->db, axes.colorbar->lo);
        EXPECT_NEAR(r->seconds, 0.5, column_s);
    }
    maybe_screenshot("results-spectrogram-silence");

    // Zoomed with Ctrl+wheel over the tone until a picture pixel is at least a screen pixel:
    // the point under the pointer stays there.
    const QPoint tone = pixel_of(axes, 1.75, kToneHz);
    move_pointer(view, view->widget_point_of(tone));
    for (int i = 0; i < 20 && view->device_scale() < 1.0; ++i) {
        xdotool({"keydown", "ctrl", "click", "4", "keyup", "ctrl"});
        QTest::qWait(80);
    }
    EXPECT_GE(view->device_scale(), 1.0);
    EXPECT_GT(view->zoom(), 1.0);
    {
        // Once the picture overflows the view both ways, the wheel keeps the point under the
        // pointer in place (before that, a picture smaller than the view stays centred).
        const auto before = view->pixel_at(view->mapFromGlobal(QCursor::pos()));
        const double scale = view->device_scale();
        xdotool({"keydown", "ctrl", "click", "4", "keyup", "ctrl"});
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->device_scale() > scale; }, 5000));
        const auto after = view->pixel_at(view->mapFromGlobal(QCursor::pos()));
        ASSERT_TRUE(before && after);
        EXPECT_LE((*after - *before).manhattanLength(), 2) << "the wheel's zoom moved the picture";
    }
    {
        const QString text = read_at(w, view, tone);
        const auto r = parse(text);
        ASSERT_TRUE(r) << text.toStdString();
        EXPECT_NEAR(r->hz, kToneHz, bin_hz) << text.toStdString();
        EXPECT_NEAR(r->seconds, 1.75, column_s) << text.toStdString();
        EXPECT_GT(r->db, -20) << "not over the tone: " << text.toStdString();
        // Read from the full-size picture's own pixel, whatever the screen shows.
        const auto under = view->pixel_at(view->mapFromGlobal(QCursor::pos()));
        ASSERT_TRUE(under);
        EXPECT_DOUBLE_EQ(r->db, std::round(*axes.level_of(view->image().pixel(*under)) * 10) / 10);
    }
    maybe_screenshot("results-spectrogram-tone");

    // The keys: + zooms, the arrows pan, - zooms out, 0 fits.
    const double zoom = view->zoom();
    const auto zoom_is = [&](double z) {
        return [&, z] { return std::abs(view->zoom() - z) < 1e-9; };
    };
    EXPECT_TRUE(key("plus", zoom_is(zoom * FigureView::kZoomStep)));
    QPointF centre = view->centre();
    EXPECT_TRUE(key("Right", [&] { return view->centre().x() > centre.x(); }));
    centre = view->centre();
    EXPECT_TRUE(key("Up", [&] { return view->centre().y() < centre.y(); }));
    EXPECT_TRUE(key("minus", zoom_is(zoom)));

    // Dragging moves the picture with the pointer.
    centre = view->centre();
    const QPointF mid(view->width() / 2.0, view->height() / 2.0);
    move_pointer(view, mid);
    xdotool({"mousedown", "1"});
    move_pointer(view, mid + QPointF(120, 60));
    xdotool({"mouseup", "1"});
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return view->centre().x() < centre.x() && view->centre().y() < centre.y(); }, 5000));

    EXPECT_TRUE(key("0", zoom_is(1.0)));

    // Closed, the window and its pictures are gone.
    EXPECT_TRUE(key("ctrl+w", [&] { return w.isNull(); }));

    // The same results from the command line, in a window of their own.
    QProcess orv;
    orv.setProcessChannelMode(QProcess::ForwardedChannels);
    orv.start(QStringLiteral(ORV_PATH), {QStringLiteral("--results"), audio});
    ASSERT_TRUE(orv.waitForStarted());
    bool found = false;
    for (int i = 0; i < 300 && !found; ++i) {
        QProcess search;
        search.start(QStringLiteral("xdotool"),
                     {"search", "--onlyvisible", "--name", R"(^tone burst\.wav — Results)"});
        search.waitForFinished();
        found = !search.readAllStandardOutput().trimmed().isEmpty();
        if (!found) QTest::qWait(100);
    }
    EXPECT_TRUE(found) << "orv --results showed no window titled with the file's name";
    orv.terminate();
    EXPECT_TRUE(orv.waitForFinished(10000));
}

}  // namespace
}  // namespace orv::app

// A private Xvfb for the whole program, then the tests on Qt's X11 platform.
int main(int argc, char** argv) {
    QProcess xvfb;
    xvfb.setProgram(QStringLiteral("Xvfb"));
    // -displayfd 1: the display's number on standard output once it is ready.
    xvfb.setArguments({"-displayfd", "1", "-screen", "0", "2560x1600x24", "-nolisten", "tcp"});
    xvfb.setProcessChannelMode(QProcess::SeparateChannels);
    xvfb.setStandardErrorFile(QProcess::nullDevice());
    xvfb.start();
    QByteArray number;
    while (!number.contains('\n') && xvfb.waitForReadyRead(30000)) number += xvfb.readAll();
    if (number.trimmed().isEmpty()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    qputenv("DISPLAY", ":" + number.trimmed());
    qputenv("QT_QPA_PLATFORM", "xcb");
    int rc = 0;
    {
        QApplication app(argc, argv);
        testing::InitGoogleTest(&argc, argv);
        rc = RUN_ALL_TESTS();
    }
    xvfb.terminate();
    xvfb.waitForFinished();
    return rc;
}
