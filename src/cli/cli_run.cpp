// The working half of the command-line tool: the FFmpeg check, the worker threads, progress and
// results.
#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli.h"
#include "cli/interrupt.h"
#include "common/errors.h"
#include "env/env.h"
#include "env/threads.h"
#include "pipeline/child_processes.h"
#include "pipeline/job.h"
#include "pipeline/paths.h"

namespace orv::cli {
namespace {

// Within one step, a percentage is shown at most this often, so only long files get them.
constexpr qint64 kProgressIntervalMs = 1000;

// Everything the workers print goes through here, one whole line at a time.
class Console {
  public:
    Console(std::FILE* out, std::FILE* err) : out_(out), err_(err) {}

    void note(const QString& line) {
        const std::lock_guard lock(mutex_);
        write(err_, line + QLatin1Char('\n'));
    }
    void result(const QByteArray& text) {
        const std::lock_guard lock(mutex_);
        std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), out_);
        std::fflush(out_);
    }

  private:
    static void write(std::FILE* f, const QString& text) {
        const QByteArray bytes = text.toUtf8();
        std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), f);
        std::fflush(f);
    }

    std::mutex mutex_;
    std::FILE* out_;
    std::FILE* err_;
};

// Progress of one file: each new step gets a line; a step that goes on gets a percentage now and
// then. Called on that file's worker thread only.
class FileProgress {
  public:
    FileProgress(Console& console, QString prefix)
        : console_(console), prefix_(std::move(prefix)) {}

    void say(const QString& text) { console_.note(prefix_ + text); }

    void step(std::string_view step, double fraction) {
        if (step != step_) {
            step_ = step;
            since_.start();
            say(QString::fromStdString(step_));
        } else if (since_.elapsed() >= kProgressIntervalMs) {
            since_.start();
            const int percent = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100.0);
            say(QStringLiteral("%1 %2%").arg(QString::fromStdString(step_)).arg(percent));
        }
    }

  private:
    Console& console_;
    QString prefix_;
    std::string step_;
    QElapsedTimer since_;
};

FileResult process_file(const QString& file, const QStringList& inputs, std::stop_token stop,
                        FileProgress& progress) {
    if (stop.stop_requested()) {
        // Interrupted before this file's turn: it is not started at all.
        FileResult r;
        r.file = file;
        r.error_kind = ErrorKind::Stopped;
        r.error =
            std::string(error_kind_words(ErrorKind::Stopped)) + ": interrupted before it began";
        return r;
    }
    pipeline::JobOptions options;
    options.stop = stop;
    options.progress = [&](std::string_view step, double fraction) {
        progress.step(step, fraction);
    };
    options.inputs = inputs;
    const auto sink = [&](const pipeline::JobEvent& event) {
        if (event.type == pipeline::JobEvent::Type::Status) progress.say(event.text);
    };
    return pipeline::run_job(file, sink, options);
}

QString missing_ffmpeg_text() {
    return QStringLiteral(
               "orv-cli: FFmpeg's command-line tools 'ffmpeg' and 'ffprobe' were not found, "
               "neither "
               "beside orv-cli nor on the search path (PATH).\n"
               "Install FFmpeg, then run again:\n"
               "  Debian, Ubuntu:  sudo apt install ffmpeg\n"
               "  Fedora:          sudo dnf install ffmpeg\n"
               "  macOS:           brew install ffmpeg\n"
               "  Windows:         get a build from %1 and put ffmpeg.exe and ffprobe.exe beside "
               "orv-cli.exe or in a folder on PATH\n")
        .arg(QString::fromUtf8(env::FFMPEG_URL));
}

}  // namespace

int run(const Options& options, std::FILE* out, std::FILE* err) {
    Console console(out, err);
    if (!env::_ensure_ffmpeg()) {
        console.note(missing_ffmpeg_text().trimmed());
        return kExitFailed;
    }

    const qsizetype count = options.files.size();
    std::vector<std::optional<FileResult>> results(static_cast<std::size_t>(count));
    std::mutex results_mutex;
    qsizetype next_to_print = 0;
    std::atomic<qsizetype> next_file = 0;
    std::atomic<bool> any_failed = false;

    // Results are printed in the order of the files, each as soon as all before it are done.
    auto finish = [&](qsizetype index, FileResult r) {
        if (!r.ok()) {
            any_failed = true;
            console.note(QStringLiteral("orv-cli: %1 failed:\n%2")
                             .arg(r.file, QString::fromStdString(*r.error)));
        }
        const std::lock_guard lock(results_mutex);
        results[static_cast<std::size_t>(index)] = std::move(r);
        while (next_to_print < count && results[static_cast<std::size_t>(next_to_print)]) {
            FileResult& done = *results[static_cast<std::size_t>(next_to_print)];
            if (options.json) {
                console.result(json_line(done) + '\n');
            } else if (!done.outputs.isEmpty()) {
                console.result((done.outputs.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
            }
            done = FileResult{};  // keep only the fact that it is printed
            ++next_to_print;
        }
    };

    // Ctrl+C and friends stop every job; the children end at once, and no half-written file stays
    // (outputs are renamed into place only when whole).
    std::stop_source stop;
    const InterruptWatch interrupt([&stop] {
        stop.request_stop();
        pipeline::terminate_running_children();
    });

    // No file of this run is an output of another.
    QStringList inputs;
    for (const QString& file : options.files) inputs << pipeline::resolve_lenient(file);

    auto worker = [&] {
        for (qsizetype i = next_file++; i < count; i = next_file++) {
            const QString& file = options.files[i];
            FileProgress progress(console,
                                  QStringLiteral("[%1/%2] %3: ").arg(i + 1).arg(count).arg(file));
            finish(i, process_file(file, inputs, stop.get_token(), progress));
        }
    };

    const int threads = static_cast<int>(std::min<qsizetype>(options.jobs, count));
    {
        // The workers draw text: threads of Qt's own (env/threads.h says why).
        std::vector<env::JoiningThread> pool;
        for (int t = 1; t < threads; ++t) pool.emplace_back(worker);
        worker();
    }
    if (interrupt.signal() != 0) {
        console.note(QStringLiteral("orv-cli: interrupted"));
        return interrupt.exit_code();
    }
    return any_failed ? kExitFailed : kExitOk;
}

}  // namespace orv::cli
