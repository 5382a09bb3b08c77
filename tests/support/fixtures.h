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

// Whether the ffmpeg program at this path has the named filter (the one built for Windows lacks
// most of them).
bool ffmpeg_has_filter(const QString& ffmpeg, const QString& filter);

// Mono sine of the given frequency, amplitude and length.
std::vector<float> sine(double freq_hz, double seconds, int sample_rate, double amplitude = 0.5);

// A fake tool that runs on every platform: a copy of a small program built with the tests, called
// `name` (plus ".exe" on Windows) in `dir`, which on each run follows `steps`, one a line, such as
// "args FILE" (write the arguments there), "stdout FILE", "say-err TEXT", "pid FILE", "touch FILE",
// "sleep 120" or "exit 1" (tests/support/fake_tool.cpp has them all). Calling it again with the
// same name changes the steps. Returns the tool's full path.
QString write_fake_tool(const QString& dir, const QString& name, const QStringList& steps);

// Sets PATH to `dirs` alone (joined as the platform joins them) for its lifetime; the old value
// comes back at the end. PATH is process-wide: only for cases that run one after another.
class ScopedPath {
  public:
    explicit ScopedPath(const QStringList& dirs);
    ~ScopedPath();
    ScopedPath(const ScopedPath&) = delete;
    ScopedPath& operator=(const ScopedPath&) = delete;

  private:
    bool was_set_;
    QString old_;
};

// Shell-script fakes (write_script below) run on POSIX systems only: tests built on them skip on
// Windows with kNoFakeTools as the reason.
#if defined(_WIN32)
inline constexpr bool kFakeToolsRun = false;
#else
inline constexpr bool kFakeToolsRun = true;
#endif
inline constexpr char kNoFakeTools[] =
    "the fake tools are shell scripts, and Windows starts only .exe tools";

// Writes a shell script that acts as a fake tool (used to stand in for ffmpeg/ffprobe on PATH).
void write_script(const QString& path, const QString& body);

// Whether a process runs (a finished child not yet reaped counts as ended). Linux and Windows.
bool process_alive(qint64 pid);

}  // namespace orv::test
