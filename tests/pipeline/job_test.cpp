// One whole job through run_job, told to a recording sink instead of a window.
#include "pipeline/job.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <cmath>
#include <optional>

#include "env/env.h"
#include "support/fixtures.h"

namespace orv::pipeline {
namespace {

constexpr int kRate = 22050;
using Type = JobEvent::Type;

struct Recorder {
    std::vector<JobEvent> events;
    JobSink sink() {
        return [this](const JobEvent& e) { events.push_back(e); };
    }
    std::vector<Type> types() const {
        std::vector<Type> t;
        for (const JobEvent& e : events) t.push_back(e.type);
        return t;
    }
};

class Job : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    Recorder rec;

    QString tone(const QString& name) {
        const QString p = dir.path() + "/" + name;
        test::write_wav16(p, test::sine(330.0, 1.0, kRate), kRate, 1);
        return p;
    }
};

TEST_F(Job, GoodFileTellsStartStatusesAndTheFiveOutputs) {
    const QString audio = tone("good.wav");
    const JobResult r = run_job(audio, rec.sink());
    ASSERT_TRUE(r.ok()) << *r.error;
    EXPECT_EQ(rec.types(),
              (std::vector<Type>{Type::Started, Type::Status, Type::Status, Type::Finished}));
    EXPECT_EQ(rec.events[0].text, "Audio: good.wav");
    EXPECT_EQ(rec.events[1].text, "Audio: good.wav");
    EXPECT_TRUE(rec.events[2].text.startsWith("Tempo ≈ "));
    const JobPaths paths = resolve_job_paths(audio);
    EXPECT_EQ(r.outputs, paths.outputs());
    EXPECT_EQ(rec.events.back().outputs, paths.outputs());
    for (const QString& out : r.outputs) EXPECT_TRUE(QFileInfo::exists(out)) << out.toStdString();
    ASSERT_TRUE(r.metrics.has_value());
    EXPECT_GT(r.metrics->peak, 0.0);
}

TEST_F(Job, FailuresListWhatIsAlreadyOnDisk) {
    // A probe whose sample rate does not parse as a whole number ends the report stage after
    // all four images were written.
    const QString bin = dir.path() + "/bin";
    QDir().mkpath(bin);
    test::write_fake_tool(
        bin, "ffprobe",
        {R"(say {"streams":[{"codec_type":"audio","sample_rate":"44100.0"}],"format":{}})"});
    test::write_fake_tool(bin, "ffmpeg", {});
    const JobResult r = [&] {
        const test::ScopedPath path({bin});
        return run_job(tone("fails.wav"), rec.sink());
    }();

    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error_kind, ErrorKind::BadProbeValue);
    const JobPaths paths = resolve_job_paths(dir.path() + "/fails.wav");
    const QStringList images(paths.images.begin(), paths.images.end());
    EXPECT_EQ(r.outputs, images);
    EXPECT_FALSE(QFileInfo::exists(paths.report));
    ASSERT_EQ(rec.events.back().type, Type::Failed);
    EXPECT_EQ(rec.events.back().outputs, images);
    EXPECT_EQ(rec.events.back().error, ErrorKind::BadProbeValue);
    EXPECT_TRUE(rec.events.back().text.endsWith("'44100.0'"))
        << rec.events.back().text.toStdString();
}

TEST_F(Job, MissingFileFailsAtOnceWithNothingWritten) {
    const JobResult r = run_job(dir.path() + "/none.wav", rec.sink());
    EXPECT_EQ(r.error_kind, ErrorKind::NotFound);
    EXPECT_TRUE(r.outputs.isEmpty());
    EXPECT_EQ(rec.types(), (std::vector<Type>{Type::Started, Type::Failed}));
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

TEST_F(Job, AStoppedJobEndsStoppedAndKeepsNoHalfFiles) {
    std::stop_source stop;
    stop.request_stop();
    const QString audio = tone("stopped.wav");
    const JobResult r = run_job(audio, rec.sink(), {.stop = stop.get_token()});
    EXPECT_EQ(r.error_kind, ErrorKind::Stopped);
    EXPECT_TRUE(r.outputs.isEmpty());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"stopped.wav"});
}

// The decoder, ffprobe and ffmpeg each open the file by name: one changed under the job (here by a
// probe that changes it, at the moment the tools run) must not give a report that mixes two files.
TEST_F(Job, AFileThatChangesDuringTheJobGetsNoReport) {
    if (!test::kFakeToolsRun) GTEST_SKIP() << test::kNoFakeTools;
    struct Case {
        const char* name;
        const char* change;  // shell, on "$f", the audio file
    };
    const Case cases[] = {
        {"grown", "printf x >> \"$f\""},
        {"touched", "/usr/bin/touch -d '2001-02-03 04:05:06' \"$f\""},
        {"replaced", "/bin/cp \"$f\" \"$f.new\" && /bin/mv \"$f.new\" \"$f\""},
    };
    const QString bin = dir.path() + "/bin";
    QDir().mkpath(bin);
    const QByteArray old_path = qgetenv("PATH");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The resolved audio path is the probe's last argument.
        test::write_script(bin + "/ffprobe",
                           QString("for f; do :; done; %1; echo '{}'").arg(c.change));
        qputenv("PATH", bin.toLocal8Bit() + ":" + old_path);
        const QString audio = tone(QString(c.name) + ".wav");
        const JobResult r = run_job(audio);
        qputenv("PATH", old_path);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error_kind, ErrorKind::Unreadable);
        EXPECT_NE(r.error->find("the file changed while it was analysed"), std::string::npos)
            << *r.error;
        EXPECT_FALSE(QFileInfo::exists(resolve_job_paths(audio).report));
    }
}

TEST_F(Job, WhyAToolFailedIsToldBeforeTheEnd) {
    const QString bin = dir.path() + "/bin";
    QDir().mkpath(bin);
    test::write_fake_tool(bin, "ffprobe", {"say-err no such format", "exit 1"});
    std::optional<test::ScopedPath> path(
        std::in_place, QStringList{bin} + qEnvironmentVariable("PATH").split(QDir::listSeparator(),
                                                                             Qt::SkipEmptyParts));
    const JobResult r = run_job(tone("told.wav"), rec.sink());
    path.reset();
    ASSERT_TRUE(r.ok()) << *r.error;
    const QString why = "ffprobe ended with exit status 1: no such format";
    EXPECT_EQ(r.warnings, QStringList{why});
    ASSERT_GE(rec.events.size(), 2u);
    EXPECT_EQ(rec.events[rec.events.size() - 2].type, Type::Warning);
    EXPECT_EQ(rec.events[rec.events.size() - 2].text, why);
    EXPECT_EQ(rec.events.back().type, Type::Finished);
}

TEST_F(Job, AnOwnedJobStopsAndIsWaitedForWithNothingHalfWritten) {
    // Stopped at once and at moments into its work: every way ends Stopped (or done, when the
    // stop came after the last file), with no temporary file left.
    for (int delay_ms : {0, 20, 100, 300}) {
        SCOPED_TRACE(delay_ms);
        const QString audio = tone(QString("owned%1.wav").arg(delay_ms));
        JobResult result;
        {
            pipeline::Job job(audio, {});
            QThread::msleep(static_cast<unsigned long>(delay_ms));
            job.request_stop();
            result = job.wait();
        }
        EXPECT_TRUE(result.ok() || result.error_kind == ErrorKind::Stopped) << *result.error;
        EXPECT_TRUE(QDir(dir.path()).entryList({".orv-*"}, QDir::Files | QDir::Hidden).isEmpty());
    }
    EXPECT_EQ(unfinished_jobs(), 0);
}

// A download cut short: the header still claims the whole length.
TEST(JobReport, DurationOfACutFileIsWhatDecoded) {
    QTemporaryDir dir;
    const QString wav = dir.path() + "/whole.wav";
    const QString flac = dir.path() + "/cut.flac";
    test::write_wav16(wav, test::sine(440.0, 10.0, 8000, 0.5), 8000, 1);
    ASSERT_TRUE(test::ffmpeg_convert(wav, flac));
    QFile f(flac);
    ASSERT_TRUE(f.resize(f.size() * 3 / 10));  // FLAC's header tells its length in samples
    const JobResult result = run_job(flac);
    ASSERT_TRUE(result.ok()) << *result.error;
    QFile report(dir.path() + "/cut.txt");
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(report.readAll());
    const QRegularExpression duration(
        "\nDuration: 00:0(\\d\\.\\d\\d) \\(decoded; the header claims 00:10\\.00\\)\r?\n");
    const QRegularExpressionMatch match = duration.match(text);
    ASSERT_TRUE(match.hasMatch()) << text.toStdString();
    ASSERT_TRUE(result.metrics && result.metrics->decoded_seconds);
    EXPECT_LT(*result.metrics->decoded_seconds, 9.0);
    EXPECT_NEAR(match.captured(1).toDouble(), *result.metrics->decoded_seconds, 0.006);
}

// A stream of N channels that names no layout (a plain WAV holds no channel mask): with the same
// tone in every channel, each weighs the same, so the loudness is the mono one plus 10 log10 N.
// FFmpeg's own guesses would leave one of 3 out as LFE, or weigh some of 5 or 16 as surround.
TEST(JobReport, ChannelsWithoutALayoutWeighTheSame) {
    const std::optional<env::FfmpegTools> tools = env::ffmpeg_tools();
    ASSERT_TRUE(tools);
    if (!test::ffmpeg_has_filter(tools->ffmpeg, QStringLiteral("channelmap")))
        GTEST_SKIP() << "this FFmpeg has no channelmap filter to weigh channels equally";
    QTemporaryDir dir;
    const std::vector<float> mono = test::sine(440.0, 2.0, 8000, 0.25);
    const auto loudness = [&](int channels) -> std::optional<double> {
        std::vector<float> samples;
        for (const float s : mono) samples.insert(samples.end(), std::size_t(channels), s);
        const QString path = dir.path() + QStringLiteral("/c%1.wav").arg(channels);
        test::write_wav16(path, samples, 8000, channels);
        const JobResult r = run_job(path);
        EXPECT_TRUE(r.ok()) << *r.error;
        return r.loudness_lufs;
    };
    const std::optional<double> one = loudness(1);
    ASSERT_TRUE(one);
    for (const int channels : {3, 5, 7, 9, 16}) {
        SCOPED_TRACE(channels);
        const std::optional<double> many = loudness(channels);
        ASSERT_TRUE(many);
        EXPECT_NEAR(*many - *one, 10.0 * std::log10(channels), 0.15);
    }
}

}  // namespace
}  // namespace orv::pipeline
