// Create and the job behind it, driving the real window with the real pipeline and FFmpeg tools
// (fake tools on PATH where a failure of theirs is the point).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <optional>

#include "app/app.h"
#include "app/job.h"
#include "app_tester.h"
#include "controls/orv_meter.h"
#include "controls/rounded_button.h"
#include "controls/rounded_entry.h"
#include "controls/text_variable.h"
#include "pipeline/child_processes.h"
#include "support/fixtures.h"

namespace orv::app {
namespace {

// The tone generator and the WAV writer both take this rate, so the samples and the file's header
// agree.
constexpr int kRate = 22050;

// What the window would have shown in dialogs, recorded by the hooks so that no modal box can
// block a test.
struct Messages {
    QStringList warnings;  // "title|text"
    QStringList errors;
    int questions = 0;
    bool answer = false;  // to every question
};

// The hooks keep a reference to `m`, not a copy, so it must outlive the App that is given them.
AppHooks hooks(Messages& m) {
    AppHooks h;
    h.ensure_ffmpeg = [] { return true; };
    h.open_url = [](const QString&) {};
    h.open_folder = [](const QString&) {};
    h.show_warning = [&m](QWidget*, const QString& t, const QString& s) {
        m.warnings << t + "|" + s;
    };
    h.show_error = [&m](QWidget*, const QString& t, const QString& s) { m.errors << t + "|" + s; };
    // `answer` is read when the question comes, so a test can still change it after the window is
    // built.
    h.ask_question = [&m](QWidget*, const QString&, const QString&) {
        ++m.questions;
        return m.answer;
    };
    return h;
}

// Lets the event loop run until the window's job has ended and its posted calls have run.
bool wait_idle(App& app, int timeout_ms = 120000) {
    QElapsedTimer t;
    t.start();
    // Both conditions are needed: the first is the window's own view of its job, the second the
    // count of jobs still running in the process. Each pass handles events, since the window
    // learns of the job's end through them.
    while ((app.job_running() || running_jobs() > 0) && t.elapsed() < timeout_ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    // One more pass for calls posted after the loop's last one.
    QCoreApplication::processEvents();
    // False means that the time ran out with the window still in its job.
    return !app.job_running();
}

void click(controls::RoundedButton* b) {
    QTest::mousePress(b, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(5, 5));
}

// Member order matters. `messages` is built before `app` because the hooks refer to it, and
// members are destroyed in reverse, so the window goes first, then the messages, then the folder
// with the job's files.
class Job : public testing::Test {
  protected:
    QTemporaryDir dir;
    Messages messages;
    App app{QStringList{}, hooks(messages)};

    // Writes a short mono tone into the test's folder and returns its path. The outputs land in
    // the same folder, named after the file without its extension.
    QString tone(const QString& name) {
        const QString p = dir.path() + "/" + name;
        test::write_wav16(p, test::sine(330.0, 1.0, kRate), kRate, 1);
        return p;
    }
    QString status() const { return app.status_label()->text(); }
    // True only when all four buttons are in state `s`, so a single one left behind fails the
    // check.
    bool buttons_in(controls::RoundedButton::State s) const {
        for (auto* b : {app.btn_browse, app.btn_create, app.btn_open, app.btn_about})
            if (b->state() != s) return false;
        return true;
    }
};

TEST_F(Job, BlankFieldWarnsAndStartsNothing) {
    for (const char* text : {"", "   ", " \t "}) {
        app.path_var->set(text);
        click(app.btn_create);
        EXPECT_FALSE(app.job_running()) << '"' << text << '"';
    }
    // Three equal entries, one for each text tried: a missing or a doubled warning both fail.
    EXPECT_EQ(messages.warnings, QStringList(3, "Missing file|Choose an audio file first."));
    EXPECT_EQ(status(), "Ready.");
}

TEST_F(Job, GoodFileEndsDoneWithFiveOutputs) {
    // Quoted as Explorer's "Copy as path" gives it, with spaces around.
    app.path_var->set("  \"" + tone("Good Song.wav") + "\"  ");
    click(app.btn_create);
    ASSERT_TRUE(app.job_running());
    // Checked straight after the click, before the test runs the event loop: the press itself must
    // put the window in the running state.
    EXPECT_TRUE(buttons_in(controls::RoundedButton::State::Disabled));
    EXPECT_TRUE(app.meter->running());
    EXPECT_EQ(status(), "Audio: Good Song.wav");

    // A second press while the job runs starts nothing.
    click(app.btn_create);
    EXPECT_EQ(running_jobs(), 1);

    ASSERT_TRUE(wait_idle(app));
    EXPECT_EQ(status(), "Done.");
    // Where they went, from the job's own list of what it wrote.
    EXPECT_EQ(app.status_label()->toolTip(),
              "Results are in " + QDir::toNativeSeparators(QDir(dir.path()).absolutePath()));
    EXPECT_TRUE(messages.errors.isEmpty()) << messages.errors.join("\n").toStdString();
    EXPECT_TRUE(buttons_in(controls::RoundedButton::State::Normal));
    EXPECT_FALSE(app.meter->running());
    EXPECT_FALSE(app.status_toggle_running());
    for (const char* out :
         {"Good Song_waveform.png", "Good Song_spectrogram_linear.png",
          "Good Song_spectrogram_log.png", "Good Song_dynamics.png", "Good Song.txt"}) {
        EXPECT_TRUE(QFileInfo::exists(dir.path() + "/" + out)) << out;
    }
}

TEST_F(Job, APathEndingInASpaceIsThatFileNotItsTrimmedNeighbour) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows takes the spaces off the end of a name";
#endif
    // An unrelated "x.wav" beside "x.wav ": trimming the field's text would analyse the wrong one.
    QFile other(dir.path() + "/x.wav");
    // The neighbour holds plain text, so a job that took it by mistake would have no audio to
    // analyse.
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("not the file the user named");
    other.close();
    app.path_var->set(tone("x.wav "));
    click(app.btn_create);
    ASSERT_TRUE(wait_idle(app));
    EXPECT_EQ(status(), "Done.");
    EXPECT_TRUE(messages.errors.isEmpty()) << messages.errors.join("\n").toStdString();
    // Only the extension is dropped, here "wav" with its space, so the report of "x.wav " is plain
    // "x.txt".
    QFile report(dir.path() + "/x.txt");
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    // The space before the line's end shows which of the two files was analysed.
    EXPECT_EQ(report.readLine(), "File: x.wav \n");
}

TEST_F(Job, MissingPathEndsInErrorWithTheNotFoundError) {
    const QString missing = dir.path() + "/nothing here.wav";
    app.path_var->set(missing);
    click(app.btn_create);
    ASSERT_TRUE(wait_idle(app));
    EXPECT_EQ(status(), "Error.");
    ASSERT_EQ(messages.errors.size(), 1);
    EXPECT_TRUE(messages.errors[0].startsWith("Error|"));
    EXPECT_TRUE(messages.errors[0].startsWith("Error|Not found: "))
        << messages.errors[0].toStdString();
    EXPECT_TRUE(messages.errors[0].endsWith("nothing here.wav'"));
    EXPECT_TRUE(buttons_in(controls::RoundedButton::State::Normal));
}

TEST_F(Job, LongErrorShowsOnlyItsTail) {
    // A missing path long enough that the not-found message alone passes the dialog's limit.
    QString missing = dir.path();
    // Twelve parts of 101 characters and "/end.wav" make 1220 on top of the folder's path. Each
    // name is 200 bytes in UTF-8, under the 255 that Linux file systems commonly allow, so the
    // path is missing rather than invalid.
    for (int i = 0; i < 12; ++i) missing += "/" + QString(100, QChar(u'é'));
    missing += "/end.wav";
    app.path_var->set(missing);
    click(app.btn_create);
    ASSERT_TRUE(wait_idle(app));
    ASSERT_EQ(messages.errors.size(), 1);
    // Takes off the prefix added by the hook, so that only the dialog's own text is measured.
    const QString shown = messages.errors[0].mid(QStringLiteral("Error|").size());
    EXPECT_EQ(shown.size(), kErrorTailChars) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("/end.wav'"));
}

TEST_F(Job, ReportStageFailureKeepsTheImages) {
    // A probe whose sample rate does not parse as a whole number ends the report stage.
    const QString bin = dir.path() + "/bin";
    QDir().mkpath(bin);
    test::write_fake_tool(
        bin, "ffprobe",
        {R"(say {"streams":[{"codec_type":"audio","sample_rate":"44100.0"}],"format":{}})"});
    test::write_fake_tool(bin, "ffmpeg", {});
    app.path_var->set(tone("fails.wav"));
    bool idle = false;
    {
        // The fake tools are on the path only within this block, so the wait for the job belongs
        // inside it too.
        const test::ScopedPath path({bin});
        click(app.btn_create);
        idle = wait_idle(app);
    }
    ASSERT_TRUE(idle);
    EXPECT_EQ(status(), "Error.");
    ASSERT_EQ(messages.errors.size(), 1);
    // The refused value in the message ties the failure to the fake probe and not to some other
    // fault.
    EXPECT_TRUE(messages.errors[0].contains("44100.0")) << messages.errors[0].toStdString();
    for (const char* part : {"waveform", "spectrogram_linear", "spectrogram_log", "dynamics"}) {
        EXPECT_TRUE(QFileInfo::exists(dir.path() + "/fails_" + part + ".png")) << part;
    }
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/fails.txt"));
}

TEST_F(Job, EscapeStopsTheJobAndItsChildButKeepsTheWindowAndTheImages) {
    // A loudness pass that would run for a minute, so the job is still on it when Escape comes.
    const QString bin = dir.path() + "/bin";
    QDir().mkpath(bin);
    const QString pid_file = dir.path() + "/ffmpeg.pid";
    test::write_fake_tool(bin, "ffprobe", {"say {}"});
    const QString ffmpeg = test::write_fake_tool(bin, "ffmpeg", {"pid " + pid_file, "sleep 60"});
    // Held in an optional so that the path can be put back before the assertions, at a chosen
    // point and not at the end of the test.
    std::optional<test::ScopedPath> path(std::in_place, QStringList{bin});
    const QStringList images = {"stop_waveform.png", "stop_spectrogram_linear.png",
                                "stop_spectrogram_log.png", "stop_dynamics.png"};
    const auto images_written = [&] {
        for (const QString& image : images) {
            if (!QFileInfo::exists(dir.path() + "/" + image)) return false;
        }
        // The images alone are not enough: a written pid shows that the fake ffmpeg has started,
        // so there is a child to stop.
        return QFile(pid_file).size() > 0;
    };

    app.show();
    app.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&app));
    app.path_var->set(tone("stop.wav"));
    click(app.btn_create);
    ASSERT_TRUE(app.job_running());
    // Kept and asserted only after the stop, because a failed ASSERT returns at once and would
    // skip the Escape and the wait below.
    const bool ready = QTest::qWaitFor(images_written, 60000);
    QFile f(pid_file);
    // Stays 0 if the file cannot be opened or holds no number; the check that `child` is above 0
    // then fails.
    const qint64 child = f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toLongLong() : 0;
    // Must be set before the key press, or the question would be answered with no and the job
    // would go on.
    messages.answer = true;
    QTest::keyClick(app.path_input->line_edit(), Qt::Key_Escape);
    // Half of the fake's 60 seconds, so the tool ending by itself cannot pass for a stop.
    const bool idle = wait_idle(app, 30000);
    path.reset();
    ASSERT_TRUE(ready);
    ASSERT_TRUE(idle) << "the job did not stop";

    EXPECT_EQ(messages.questions, 1);
    // A job stopped on request ends apart from a failed one: neither "Error." nor an error box,
    // though its tool was cut off.
    EXPECT_EQ(status(), "Stopped.");
    EXPECT_TRUE(messages.errors.isEmpty()) << messages.errors.join("\n").toStdString();
    EXPECT_TRUE(buttons_in(controls::RoundedButton::State::Normal));
    EXPECT_FALSE(app.meter->running());
    EXPECT_TRUE(app.isVisible());
    ASSERT_GT(child, 0);
    EXPECT_FALSE(test::process_alive(child)) << "the loudness pass outlived the stop";
    for (const QString& image : images) {
        EXPECT_TRUE(QFileInfo::exists(dir.path() + "/" + image)) << image.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/stop.txt"));
    // Unlike closing the window, a stop leaves the program able to run the next job's tools.
    test::write_fake_tool(bin, "ffmpeg", {"exit 0"});
    EXPECT_TRUE(pipeline::run_child(ffmpeg, {}).exited_normally);
}

TEST(StatusToggle, AlternatesBaseAndWorkingEveryThreeSecondsThenStops) {
    Messages m;
    App app(QStringList{}, hooks(m));
    // No job exists here; the event goes straight to the window's handler, so nothing else can
    // change the status meanwhile.
    AppTester::deliver(app, {.type = pipeline::JobEvent::Type::Started, .text = "Audio: x.wav"});
    EXPECT_TRUE(app.status_toggle_running());
    EXPECT_EQ(AppTester::status_tick_interval_ms(app), 3000);
    QStringList seen{app.status_label()->text()};
    // The ticks are run by hand instead of waiting nine seconds. With the starting text, three
    // ticks give four entries, enough to see both texts come round twice.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(AppTester::run_due_status_tick(app));
        seen << app.status_label()->text();
    }
    EXPECT_EQ(seen, QStringList({"Audio: x.wav", "Working…", "Audio: x.wav", "Working…"}));

    // A status text from the job shows until the next tick replaces it.
    AppTester::deliver(app,
                       {.type = pipeline::JobEvent::Type::Status, .text = "Tempo ≈ 120.0 BPM"});
    EXPECT_EQ(app.status_label()->text(), "Tempo ≈ 120.0 BPM");

    AppTester::deliver(app, {.type = pipeline::JobEvent::Type::Finished});
    EXPECT_EQ(app.status_label()->text(), "Done.");
    EXPECT_FALSE(app.status_toggle_running());
    // A tick still scheduled ends without touching the final text.
    AppTester::run_due_status_tick(app);
    EXPECT_EQ(app.status_label()->text(), "Done.");
}

TEST(JobEvents, FailureEndsInErrorAndShowsTheTailOfTheReport) {
    Messages m;
    App app(QStringList{}, hooks(m));
    // Puts the window in the running state first, so that the meter found stopped at the end was
    // stopped by the failure.
    AppTester::set_running(app, true, "Audio: x.wav");
    AppTester::deliver(app, {.type = pipeline::JobEvent::Type::Started, .text = "Audio: x.wav"});
    // 2000 letters and a 22-character ending: the part worth reading is at the end, which a cut
    // from the front would lose.
    const QString report = QString(2000, 'a') + "Not decodable: the end";
    AppTester::deliver(app, {.type = pipeline::JobEvent::Type::Failed, .text = report});
    EXPECT_EQ(app.status_label()->text(), "Error.");
    EXPECT_FALSE(app.status_toggle_running());
    EXPECT_FALSE(app.meter->running());
    ASSERT_EQ(m.errors.size(), 1);
    EXPECT_EQ(m.errors[0], "Error|" + report.right(kErrorTailChars));
}

TEST(JobText, TailCountsCharactersNotUnits) {
    const QString emoji =
        QString::fromUtf8("a\xF0\x9F\x8E\xB5\xF0\x9F\x8E\xB6");  // a + two non-BMP
    // Each emoji takes two UTF-16 units, so the string has 3 characters in 5 units. Two characters
    // are therefore the last 4 units; counting units would return only the second emoji.
    EXPECT_EQ(last_chars(emoji, 2), QString::fromUtf8("\xF0\x9F\x8E\xB5\xF0\x9F\x8E\xB6"));
    EXPECT_EQ(last_chars(emoji, 3), emoji);
    // Asking for more characters than there are returns the whole text.
    EXPECT_EQ(last_chars(emoji, 10), emoji);
}

}  // namespace
}  // namespace orv::app
