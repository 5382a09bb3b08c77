// Stopping the report's child processes: a stop request for one job, and terminating every child
// when the program closes. The second leaves the process "closing", so it has its own program.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <future>

#include "env/errors.h"
#include "pipeline/child_processes.h"
#include "pipeline/report.h"
#include "support/fixtures.h"

namespace orv::pipeline {
namespace {

using namespace std::chrono_literals;

// Far longer than any wait below, so a child that was not stopped makes the test fail, not pass
// late.
constexpr auto kGenerous = 20s;

class HangingTools : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        const QString bin = dir_.path() + "/bin";
        ASSERT_TRUE(QDir().mkpath(bin));
        started_ = dir_.path() + "/started";
        // exec: the signal must reach the sleeping process itself.
        for (const char* tool : {"ffprobe", "ffmpeg"}) {
            test::write_script(bin + "/" + tool, "echo > '" + started_ + "'\nexec /bin/sleep 120");
        }
        audio_ = dir_.path() + "/a.wav";
        QFile f(audio_);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        old_path_ = qgetenv("PATH");
        qputenv("PATH", bin.toLocal8Bit());
    }
    void TearDown() override { qputenv("PATH", old_path_); }

    void wait_until_started() {
        for (int i = 0; i < 200 && !QFile::exists(started_); ++i) QThread::msleep(50);
        ASSERT_TRUE(QFile::exists(started_));
    }

    QTemporaryDir dir_;
    QString started_;
    QString audio_;
    QByteArray old_path_;
};

TEST_F(HangingTools, StopRequestKillsTheChildrenAndCancels) {
    std::stop_source stop;
    auto job = std::async(std::launch::async,
                          [&] { return gather_report_inputs(audio_, stop.get_token()); });
    wait_until_started();
    stop.request_stop();
    ASSERT_EQ(job.wait_for(kGenerous), std::future_status::ready);
    try {
        job.get();
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), "Cancelled");
    }
}

TEST_F(HangingTools, ClosingTerminatesRunningChildrenAndRefusesNewOnes) {
    auto job = std::async(std::launch::async, [&] { return gather_report_inputs(audio_); });
    wait_until_started();
    QThread::msleep(200);  // let both children get listed
    terminate_running_children();
    ASSERT_EQ(job.wait_for(kGenerous), std::future_status::ready);
    EXPECT_NE(job.get().loudness.kind, Loudness::Kind::Measured);

    const ChildRun late = run_child("ffmpeg", {});
    EXPECT_FALSE(late.started);
}

}  // namespace
}  // namespace orv::pipeline
