#pragma once
// Fake ffprobe and ffmpeg that start, say so, and then never end: for the tests that stop them.

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <optional>

#include "support/fixtures.h"

namespace orv::pipeline {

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
        // The probe answers at once; the loudness pass never ends.
        test::write_fake_tool(bin, "ffprobe", {"say {}"});
        ffmpeg_ = test::write_fake_tool(bin, "ffmpeg", {"touch " + started_, "sleep 120"});
        audio_ = dir_.path() + "/a.wav";
        QFile f(audio_);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        path_.emplace(QStringList{bin});
    }
    void TearDown() override { path_.reset(); }

    // The loudness pass has started.
    void wait_until_started() {
        QDeadlineTimer deadline(kGenerous);
        while (!QFile::exists(started_) && !deadline.hasExpired()) {
            QThread::msleep(10);  // a poll, not a wait for luck
        }
        ASSERT_TRUE(QFile::exists(started_));
    }

    QTemporaryDir dir_;
    QString started_;
    QString audio_;
    QString ffmpeg_;
    std::optional<test::ScopedPath> path_;
};

}  // namespace orv::pipeline
