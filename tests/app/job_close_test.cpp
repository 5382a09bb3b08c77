// Closing the window in the middle of a job ends the FFmpeg tool the job is running, stops the job
// and waits for it; a close signal closes the window. Its own program, because once the window has
// ended the children no new child may start in the process.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <optional>

#include "app/app.h"
#include "app/close_signals.h"
#include "app/job.h"
#include "controls/rounded_button.h"
#include "controls/text_variable.h"
#include "support/fixtures.h"

namespace orv::app {
namespace {

template <typename F>
bool wait_for(F done, int timeout_ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeout_ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return done();
}

TEST(CloseDuringJob, EndsTheRunningChild) {
    QTemporaryDir dir;
    const QString bin = dir.path() + "/bin";
    QDir().mkpath(bin);
    const QString pid_file = dir.path() + "/ffmpeg.pid";
    // A loudness pass that would run for a minute.
    test::write_fake_tool(bin, "ffprobe", {"say {}"});
    test::write_fake_tool(bin, "ffmpeg", {"pid " + pid_file, "sleep 60"});
    std::optional<test::ScopedPath> path(std::in_place, QStringList{bin});

    const QString audio = dir.path() + "/long.wav";
    test::write_wav16(audio, test::sine(220.0, 2.0, 22050), 22050, 1);

    AppHooks hooks;
    hooks.ensure_ffmpeg = [] { return true; };
    hooks.show_error = [](QWidget*, const QString&, const QString&) {};
    auto app = std::make_unique<App>(QStringList{}, hooks);
    app->show();
    app->path_var->set(audio);
    QTest::mousePress(app->btn_create, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(app->btn_create, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(app->job_running());

    ASSERT_TRUE(wait_for([&] { return QFile(pid_file).size() > 0; }, 30000));
    QFile f(pid_file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const qint64 child = f.readAll().trimmed().toLongLong();
    ASSERT_GT(child, 0);
    ASSERT_TRUE(test::process_alive(child));

    app->close();
    EXPECT_TRUE(wait_for([&] { return !test::process_alive(child); }, 3000))
        << "the loudness pass outlived the window";

    // The window's end stops the job and waits for it: nothing of it runs on, nothing is left.
    app.reset();
    EXPECT_EQ(running_jobs(), 0);
    EXPECT_TRUE(QDir(dir.path()).entryList({".orv-*"}, QDir::Files | QDir::Hidden).isEmpty());
    path.reset();
}

#if !defined(_WIN32)
TEST(CloseSignals, ReachTheUiThreadAsCalls) {
    QList<int> seen;
    {
        CloseOnSignals watch([&](int sig) { seen << sig; });
        for (int sig : {SIGHUP, SIGTERM, SIGINT}) ::raise(sig);
        wait_for([&] { return seen.size() == 3; }, 5000);
    }
    EXPECT_EQ(seen, (QList<int>{SIGHUP, SIGTERM, SIGINT}));
}

TEST(CloseSignals, CloseEveryWindowEvenUnderAQuestion) {
    // A SIGTERM while a modal box is open over the window: both go, and the box's loop ends.
    App app(QStringList{}, {.ensure_ffmpeg = [] { return true; }});
    app.show();
    bool box_closed = false;
    QTimer::singleShot(0, &app, [] { close_every_window(); });
    QMessageBox box(QMessageBox::Question, "Stop", "Stop?", QMessageBox::Yes | QMessageBox::No,
                    &app);
    box.exec();
    box_closed = !box.isVisible();
    EXPECT_TRUE(box_closed);
    EXPECT_FALSE(app.isVisible());
}
#endif

}  // namespace
}  // namespace orv::app
