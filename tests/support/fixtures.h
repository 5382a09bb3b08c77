#pragma once
// Small audio fixtures made by the tests themselves: WAV files written directly, and other formats
// converted from them with the ffmpeg tool.

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <cstdint>
#include <vector>

namespace orv::test {

// Interleaved float samples in [-1, 1] written as a 16-bit PCM WAV file.
void write_wav16(const QString& path, const std::vector<float>& interleaved, int sample_rate,
                 int channels);

// Interleaved float samples written as a 32-bit float WAV file.
void write_wav_float(const QString& path, const std::vector<float>& interleaved, int sample_rate,
                     int channels);

// Runs ffmpeg -v error -y -i in <args...> out. Throws std::runtime_error carrying ffmpeg's errors
// when it fails, which fails the calling test; returns true so a call can sit in ASSERT_TRUE.
bool ffmpeg_convert(const QString& in, const QString& out, const QStringList& args = {});

// Runs a program with arguments, returns its exit code (-1 when it could not start). "ffmpeg" is
// the one that makes fixtures: on Windows the one ORV_TEST_FFMPEG names, when set.
int run_program(const QString& program, const QStringList& args, QByteArray* out = nullptr,
                QByteArray* err = nullptr);

// Mono sine of the given frequency, amplitude and length.
std::vector<float> sine(double freq_hz, double seconds, int sample_rate, double amplitude = 0.5);

// Fake tools are shell scripts, and Windows starts only .exe tools: tests built on them skip there
// with kNoFakeTools as the reason.
#if defined(_WIN32)
inline constexpr bool kFakeToolsRun = false;
#else
inline constexpr bool kFakeToolsRun = true;
#endif
inline constexpr char kNoFakeTools[] =
    "the fake tools are shell scripts, and Windows starts only .exe tools";

// Writes a shell script that acts as a fake tool (used to stand in for ffmpeg/ffprobe on PATH).
void write_script(const QString& path, const QString& body);

// Whether a process runs (a finished child not yet reaped counts as ended). Linux only: it reads
// /proc.
bool process_alive(qint64 pid);

}  // namespace orv::test
