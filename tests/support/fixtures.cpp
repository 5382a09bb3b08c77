/*
 * Supports the tests with real and fake command-line tools, small WAV files, a replaceable PATH
 * and a check on running processes. Both ffmpeg helpers go through run_program, which sends the
 * bare name "ffmpeg" to the fixture ffmpeg and starts other programs directly. The WAV writers
 * encode their samples and share one header writer. A failed file write or conversion mostly ends
 * in std::runtime_error, while the run functions report failure as -1. PATH is state of the whole
 * process, so a ScopedPath affects all code running during its lifetime.
 */
#include "support/fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace orv::test {
namespace {

// Waits without a time limit, so a program that never ends blocks the caller. Closing the write
// channel gives the child end of file on its input instead of a wait for keys. A crash and a
// failed start both give -1; after a failed start the output arguments are left untouched.
int run_process(const QString& program, const QStringList& args, QByteArray* out, QByteArray* err) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(-1)) return -1;
    p.closeWriteChannel();
    p.waitForFinished(-1);
    if (out) *out = p.readAllStandardOutput();
    if (err) *err = p.readAllStandardError();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

#if defined(_WIN32)
// Wine's own path conversions, exported by its kernel32 only; null on Windows.
template <class Fn>
Fn wine_export(const char* name) {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) return nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(kernel, name)));
}

// Without the Wine export, or when the conversion fails, the path comes back unchanged. The
// converted string lives on the process heap, hence HeapFree rather than free.
QString unix_path(const QString& windows_path) {
    using Fn = char* (*)(const wchar_t*);
    static const Fn convert = wine_export<Fn>("wine_get_unix_file_name");
    const std::wstring native = QDir::toNativeSeparators(windows_path).toStdWString();
    char* converted = convert ? convert(native.c_str()) : nullptr;
    if (converted == nullptr) return windows_path;
    const QString result = QString::fromLocal8Bit(converted);
    HeapFree(GetProcessHeap(), 0, converted);
    return result;
}

QString windows_path(const QString& unix_path) {
    using Fn = wchar_t* (*)(const char*);
    static const Fn convert = wine_export<Fn>("wine_get_dos_file_name");
    wchar_t* converted = convert ? convert(unix_path.toLocal8Bit().constData()) : nullptr;
    if (converted == nullptr) return unix_path;
    const QString result = QString::fromWCharArray(converted);
    HeapFree(GetProcessHeap(), 0, converted);
    return result;
}

// "C:/a.wav" passes; "0:a", a stream specifier, fails the letter test and "C:" the length test,
// which also keeps arg[2] in range.
bool is_drive_path(const QString& arg) {
    return arg.size() > 2 && arg[0].isLetter() && arg[1] == QLatin1Char(':') &&
           (arg[2] == QLatin1Char('/') || arg[2] == QLatin1Char('\\'));
}

// Wine starts a Unix program but hands back no process to wait for and none of its output, so it
// runs inside a shell that leaves its output and exit status in files, the status last.
int run_unix_program(const QString& program, const QStringList& args, QByteArray* out,
                     QByteArray* err) {
    QTemporaryDir box;
    if (!box.isValid()) return -1;
    const QString status = box.path() + QStringLiteral("/status");
    // The status is written aside and renamed last, so once it exists both output files are
    // complete. The quoted "$@" keeps arguments with spaces whole.
    const QString script = QStringLiteral(
        R"(s=$1; shift; "$@" >"$s.out" 2>"$s.err"; echo $? >"$s.part"; mv "$s.part" "$s")");
    // "fixture" becomes $0, which makes the status path $1; after the shift, "$@" is the program
    // and its arguments. The program is passed unconverted, so it must already be a Unix path.
    QStringList sh_args{QStringLiteral("-c"), script, QStringLiteral("fixture"), unix_path(status),
                        program};
    for (const QString& a : args) sh_args << (is_drive_path(a) ? unix_path(a) : a);

    const std::wstring folder = QDir::toNativeSeparators(box.path()).toStdWString();
    // The watch starts before the shell does, so a quick finish between the existence test and the
    // wait still signals.
    HANDLE change =
        FindFirstChangeNotificationW(folder.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
    if (change == INVALID_HANDLE_VALUE) return -1;
    int rc = -1;
    if (QProcess::startDetached(windows_path(QStringLiteral("/bin/sh")), sh_args)) {
        // A fixture takes seconds; ten minutes means the shell never ran to its end.
        const ULONGLONG deadline = GetTickCount64() + 600'000;
        while (!QFileInfo::exists(status) && GetTickCount64() < deadline) {
            // Wakes on any name change in the folder; the time-out only covers a missed one.
            WaitForSingleObject(change, 1000);
            FindNextChangeNotification(change);
        }
        // After a time-out there is no status file to open, and rc stays -1.
        QFile f(status);
        if (f.open(QIODevice::ReadOnly)) {
            bool ok = false;
            rc = f.readAll().trimmed().toInt(&ok);
            if (!ok) rc = -1;
        }
    }
    FindCloseChangeNotification(change);
    // The outputs must be read here, before box goes out of scope and deletes the folder.
    for (const auto& [suffix, sink] : {std::pair{".out", out}, std::pair{".err", err}}) {
        QFile f(status + QLatin1String(suffix));
        if (sink != nullptr && f.open(QIODevice::ReadOnly)) *sink = f.readAll();
    }
    return rc;
}
#endif

// The ffmpeg that makes fixtures. The Windows build ships one that only decodes, so there
// ORV_TEST_FFMPEG may name a complete one; under Wine that is the host's own Linux ffmpeg.
int run_fixture_ffmpeg(const QStringList& args, QByteArray* out, QByteArray* err) {
    QString program = QStringLiteral("ffmpeg");
#if defined(_WIN32)
    const QString chosen = qEnvironmentVariable("ORV_TEST_FFMPEG");
    // The presence of the export is what tells Wine from Windows.
    if (!chosen.isEmpty() && wine_export<void (*)()>("wine_get_unix_file_name") != nullptr) {
        return run_unix_program(chosen, args, out, err);
    }
    if (!chosen.isEmpty()) program = chosen;
#endif
    return run_process(program, args, out, err);
}

// Least significant byte first, as RIFF requires, whatever the host's order: 36 becomes 24 00 00
// 00 in hex.
void put_u32(QByteArray& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.append(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put_u16(QByteArray& b, std::uint16_t v) {
    b.append(static_cast<char>(v & 0xff));
    b.append(static_cast<char>(v >> 8));
}

// The RIFF size leaves out its own first 8 bytes, so the 44-byte header contributes 36. For 48000
// Hz, 2 channels and 16 bits, the byte rate is 192000 and the frame size 4. Samples of 2 or 4
// bytes keep the data even, so no pad byte is needed.
void write_wav(const QString& path, const QByteArray& data, int sample_rate, int channels, int bits,
               std::uint16_t format_tag) {
    QByteArray b;
    b.append("RIFF");
    put_u32(b, static_cast<std::uint32_t>(36 + data.size()));
    b.append("WAVEfmt ");
    put_u32(b, 16);
    put_u16(b, format_tag);
    put_u16(b, static_cast<std::uint16_t>(channels));
    put_u32(b, static_cast<std::uint32_t>(sample_rate));
    put_u32(b, static_cast<std::uint32_t>(sample_rate * channels * bits / 8));
    put_u16(b, static_cast<std::uint16_t>(channels * bits / 8));
    put_u16(b, static_cast<std::uint16_t>(bits));
    b.append("data");
    put_u32(b, static_cast<std::uint32_t>(data.size()));
    b.append(data);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(b) != b.size()) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
}

}  // namespace

// Samples outside [-1, 1] are clamped, since they would wrap in 16 bits. The scale is symmetric:
// 1.0 gives 32767, -1.0 gives -32767, and 0.5 rounds to 16384.
void write_wav16(const QString& path, const std::vector<float>& interleaved, int sample_rate,
                 int channels) {
    QByteArray data;
    data.reserve(static_cast<qsizetype>(interleaved.size() * 2));
    for (float s : interleaved) {
        const double c = std::clamp(static_cast<double>(s), -1.0, 1.0);
        put_u16(data,
                static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(c * 32767.0))));
    }
    write_wav(path, data, sample_rate, channels, 16, 1);
}

// Copies the floats as they lie in memory, which matches WAV only on a little-endian host. Nothing
// is clamped, so values beyond 1.0 survive. Format tag 3 means IEEE float, where 1 is PCM.
void write_wav_float(const QString& path, const std::vector<float>& interleaved, int sample_rate,
                     int channels) {
    QByteArray data(reinterpret_cast<const char*>(interleaved.data()),
                    static_cast<qsizetype>(interleaved.size() * sizeof(float)));
    write_wav(path, data, sample_rate, channels, 32, 3);
}

int run_program(const QString& program, const QStringList& args, QByteArray* out, QByteArray* err) {
    if (program == QLatin1String("ffmpeg")) return run_fixture_ffmpeg(args, out, err);
    return run_process(program, args, out, err);
}

// The spaces around the name stop "scale" from matching "scale2ref". An ffmpeg that cannot run
// counts as lacking the filter.
bool ffmpeg_has_filter(const QString& ffmpeg, const QString& filter) {
    QByteArray out;
    if (run_program(ffmpeg, {QStringLiteral("-hide_banner"), QStringLiteral("-filters")}, &out) !=
        0)
        return false;
    return QString::fromUtf8(out).contains(QLatin1Char(' ') + filter + QLatin1Char(' '));
}

// The extra arguments stand between input and output, so ffmpeg applies them to the output.
bool ffmpeg_convert(const QString& in, const QString& out, const QStringList& args) {
    QByteArray err;
    const int rc =
        run_program("ffmpeg", QStringList{"-v", "error", "-y", "-i", in} + args + QStringList{out},
                    nullptr, &err);
    if (rc != 0) throw std::runtime_error("ffmpeg failed: " + err.toStdString());
    return true;
}

// The length is cut to whole samples. Phase comes from the index, so no error accumulates: at 1000
// Hz and 48000 samples a second, sample 12 is a quarter period in and holds the full amplitude.
std::vector<float> sine(double freq_hz, double seconds, int sample_rate, double amplitude) {
    const auto n = static_cast<std::size_t>(seconds * sample_rate);
    std::vector<float> s(n);
    for (std::size_t i = 0; i < n; ++i) {
        s[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * freq_hz *
                                                       static_cast<double>(i) / sample_rate));
    }
    return s;
}

void write_script(const QString& path, const QString& body) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write " + path.toStdString());
    f.write(("#!/bin/sh\n" + body + "\n").toUtf8());
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                     QFile::ExeGroup);
}

// The steps go where the copied tool looks: beside itself, with its extension replaced, so
// ffprobe.exe reads ffprobe.fake. Without the .exe suffix, a dot in the name would break that
// match. A second call with the same name keeps the program and replaces only its steps.
QString write_fake_tool(const QString& dir, const QString& name, const QStringList& steps) {
    const QString source = QStringLiteral(ORV_FAKE_TOOL_PATH);
    const QString base = dir + QLatin1Char('/') + name;
    const QString program = base + (source.endsWith(QLatin1String(".exe")) ? ".exe" : "");
    if (!QFileInfo::exists(program) && !QFile::copy(source, program)) {
        throw std::runtime_error("cannot copy the fake tool to " + program.toStdString());
    }
    QFile f(base + QStringLiteral(".fake"));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        f.write((steps.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8()) < 0) {
        throw std::runtime_error("cannot write the steps of " + program.toStdString());
    }
    return program;
}

namespace {

void set_path(const QString& value) {
#if defined(_WIN32)
    // In UTF-16, as Windows keeps it: the ANSI code page may not spell the folder's name.
    _wputenv_s(L"PATH", value.toStdWString().c_str());
#else
    qputenv("PATH", value.toLocal8Bit());
#endif
}

}  // namespace

// The given folders replace PATH rather than extend it, so tools installed elsewhere are not found
// through it. Nested objects must end in reverse order to restore the right value.
ScopedPath::ScopedPath(const QStringList& dirs)
    : was_set_(qEnvironmentVariableIsSet("PATH")), old_(qEnvironmentVariable("PATH")) {
    QStringList native;
    for (const QString& d : dirs) native << QDir::toNativeSeparators(d);
#if defined(_WIN32)
    set_path(native.join(QLatin1Char(';')));
#else
    set_path(native.join(QLatin1Char(':')));
#endif
}

ScopedPath::~ScopedPath() {
    // An unset PATH is removed again, not left as an empty one.
    if (was_set_) {
        set_path(old_);
    } else {
        qunsetenv("PATH");
    }
}

bool process_alive(qint64 pid) {
#if defined(_WIN32)
    // A finished process can still be opened while another handle to it exists, so the exit code
    // decides.
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (h == nullptr) return false;
    DWORD code = 0;
    const bool running = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
    CloseHandle(h);
    return running;
#endif
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray fields = stat.readAll();
    // The state follows the command name in parentheses; Z is a finished child not yet reaped.
    const qsizetype close = fields.lastIndexOf(')');
    // The last parenthesis is used because a command name may contain one itself. In "42 (sh) Z 1"
    // it is at index 6 and the state at 8.
    return close >= 0 && close + 2 < fields.size() && fields[close + 2] != 'Z';
}

}  // namespace orv::test
