// Stopping the report's child processes on a stop request for one job. (Closing the program, which
// leaves the process "closing" for good, has a program of its own: report_children_close_test.)
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <future>

#include "common/errors.h"
#include "hanging_tools.h"
#include "pipeline/child_processes.h"
#include "pipeline/report.h"
#include "support/fixtures.h"

namespace orv::pipeline {
namespace {

TEST_F(HangingTools, StopRequestKillsTheChildrenAndCancels) {
    std::stop_source stop;
    auto job = std::async(std::launch::async, [&] {
        return gather_report_inputs(job_paths(audio_), stop.get_token());
    });
    wait_until_started();
    stop.request_stop();
    ASSERT_EQ(job.wait_for(kGenerous), std::future_status::ready);
    try {
        job.get();
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Stopped);
    }
}

TEST(ChildLimits, ToolsThatHangOrPrintWithoutEndAreEndedWithinTheirBounds) {
    QTemporaryDir dir;
    const QString hangs = test::write_fake_tool(dir.path(), "hangs", {"sleep 120"});
    const QString chatters =
        test::write_fake_tool(dir.path(), "chatters", {"chatter a line of output"});
    const QString summary =
        test::write_fake_tool(dir.path(), "summary", {"count-err 100000", "say-err the summary"});

    const ChildRun hung = run_child(hangs, {}, {}, {.time_limit = std::chrono::milliseconds(300)});
    EXPECT_TRUE(hung.timed_out);
    EXPECT_FALSE(hung.exited_normally);

    const ChildRun chatty = run_child(chatters, {}, {}, {.max_output = 4096});
    EXPECT_TRUE(chatty.output_overflow);
    EXPECT_EQ(chatty.standard_output.size(), 4096);

    // Only whole lines of the end of standard error are kept.
    const ChildRun tail = run_child(summary, {}, {}, {.error_tail = 64});
    EXPECT_TRUE(tail.exited_normally);
    EXPECT_LE(tail.standard_error.size(), 64);
    EXPECT_TRUE(tail.standard_error.endsWith("99999\n100000\nthe summary\n"))
        << tail.standard_error.toStdString();
}

// Why a tool gave nothing is told, and the report keeps its own wording for the gap.
// A start is tried again for a moment; one that cannot work still fails, with the system's why.
TEST(ChildFailures, AProgramThatCannotStartFailsAfterItsRetries) {
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("tool.exe"));
    QFile f(program);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a program\n");  // and, where it matters, not executable
    f.close();
    const ChildRun run = run_child(program, {}, {}, {});
    EXPECT_FALSE(run.started);
    EXPECT_FALSE(run.error.isEmpty());
    const ChildRun missing = run_child(dir.filePath(QStringLiteral("none.exe")), {}, {}, {});
    EXPECT_FALSE(missing.started);
    EXPECT_FALSE(missing.error.isEmpty());
}

TEST(ChildFailures, EachSaysWhyWhileTheReportKeepsItsWording) {
    const QStringList loudness{"say-err Integrated loudness:", "say-err I: -20.0 LUFS"};
    const QString probe_wav = R"(say {"format":{"format_name":"wav"}})";
    struct Case {
        const char* name;
        QStringList ffprobe;  // fake tool steps (a missing tool fails the job: FakeTools tests)
        QStringList ffmpeg;
        QString warning;      // expected, in full
        QString report_line;  // a line the report must hold
        bool probe_lines;     // whether the report shows what the probe said
    };
    const Case cases[] = {
        {"probe fails",
         {"say-err probe broke", "exit 3"},
         loudness,
         "ffprobe ended with exit status 3: probe broke",
         "Loudness (Integrated): -20.0 LUFS",
         false},
        {"probe hangs",
         {"sleep 60"},
         loudness,
         "ffprobe was ended: it did not finish within 1 s",
         "Probe: (did not finish within 1 s)",
         false},
        {"loudness fails",
         {probe_wav},
         {"say-err Cannot select channel layout", "exit 1"},
         "The loudness pass (ffmpeg) ended with exit status 1: Cannot select channel layout",
         "Format: wav",
         true},
        {"no summary",
         {probe_wav},
         {"exit 0"},
         "The loudness pass (ffmpeg) printed no integrated loudness",
         "Format: wav",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString bin = dir.path() + "/bin";
        QDir().mkpath(bin);
        test::write_fake_tool(bin, "ffprobe", c.ffprobe);
        test::write_fake_tool(bin, "ffmpeg", c.ffmpeg);
        const QString audio = dir.path() + "/a.wav";
        test::write_wav16(audio, test::sine(440.0, 0.5, 8000), 8000, 1);
        const JobPaths paths = job_paths(audio);
        ReportInputs inputs;
        {
            const test::ScopedPath path(QStringList{bin});
            inputs = gather_report_inputs(paths, {}, std::chrono::seconds(1));
        }
        EXPECT_EQ(inputs.warnings, QStringList{c.warning});
        write_report(paths, inputs, report::AnalysisMetrics{});
        QFile f(paths.report);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // Windows reports end their lines with CR LF.
        const QStringList lines = QString::fromUtf8(f.readAll()).remove('\r').split('\n');
        EXPECT_TRUE(lines.contains(c.report_line)) << lines.join('\n').toStdString();
        EXPECT_EQ(lines.contains("Format: wav"), c.probe_lines);
    }
}

#if defined(__linux__)
// Ctrl+Z during a slow tool: the time this process (and with it the tool) was stopped does not
// count against the tool's time limit.
TEST(ChildLimits, TimeWhileTheProgramIsStoppedDoesNotCount) {
    if (!test::kFakeToolsRun) GTEST_SKIP() << test::kNoFakeTools;
    QTemporaryDir dir;
    const QString bin = dir.path() + "/bin";
    QDir().mkpath(bin);
    const QString pid_file = dir.path() + "/tool.pid";
    // Two steps: the first ends while everything is stopped, the second needs a second of its own
    // after that.
    test::write_script(bin + "/slow", "echo $$ > '" + pid_file + "'; /bin/sleep 0.3; /bin/sleep 1");
    // Stops this test and the tool for four seconds, as a terminal's Ctrl+Z and fg would; from a
    // session of its own, so it is not stopped with them.
    // It gives up after ten seconds, so a tool that never starts cannot leave it behind.
    const QString script =
        QString(
            "i=0; while [ ! -s '%1' ] && [ $i -lt 200 ]; do /bin/sleep 0.05; i=$((i+1)); done; "
            "[ -s '%1' ] || exit 0; /bin/sleep 0.1; "
            "kill -STOP %2 $(cat '%1'); /bin/sleep 4; kill -CONT $(cat '%1') %2")
            .arg(pid_file)
            .arg(QCoreApplication::applicationPid());
    ASSERT_TRUE(QProcess::startDetached("/usr/bin/setsid", {"/bin/sh", "-c", script}));
    // Four seconds stopped would pass a three-second limit many times over on a wall clock.
    const ChildRun run = run_child(bin + "/slow", {}, {}, {.time_limit = std::chrono::seconds(3)});
    ASSERT_TRUE(run.started) << run.error.toStdString();
    EXPECT_FALSE(run.timed_out) << run.error.toStdString();
    EXPECT_TRUE(run.exited_normally);
}
#endif

}  // namespace
}  // namespace orv::pipeline
