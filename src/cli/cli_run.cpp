// The working half of the command-line tool: the FFmpeg check, the worker threads, progress and
// results.
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <stop_token>
#include <string>
#include <system_error>
#include <vector>

#include "audio/decode.h"
#include "cli/cli.h"
#include "cli/console_text.h"
#include "cli/interrupt.h"
#include "cli/library.h"
#include "common/errors.h"
#include "common/output_file.h"
#include "env/env.h"
#include "env/threads.h"
#include "pipeline/child_processes.h"
#include "pipeline/job.h"
#include "pipeline/paths.h"

namespace orv::cli {
namespace {

// Within one step, a percentage is shown at most this often, so only long files get them.
constexpr qint64 kProgressIntervalMs = 1000;

// Everything the workers print goes through here, one whole line at a time, escaped for the
// terminal.
class Console {
  public:
    Console(std::FILE* out, std::FILE* err) : out_(out), err_(err) {}

    void note(const QString& line) {
        const std::lock_guard lock(mutex_);
        write(err_, terminal_text(line) + QLatin1Char('\n'));
    }
    // Once standard output fails (its reader went away: `orv-cli --json lib | head`), the results
    // stop there, once said; the work goes on, so the summary and the outputs are still whole.
    void result(const QByteArray& text) {
        const std::lock_guard lock(mutex_);
        if (out_failed_) return;
        errno = 0;
        if (write_text(out_, text)) return;
        out_failed_ = true;
        const int error = errno;
        write(err_,
              QStringLiteral("orv-cli: standard output could not be written (%1); the "
                             "other results are not printed, but every file is still "
                             "done\n")
                  .arg(error != 0 ? QString::fromStdString(std::generic_category().message(error))
                                  : QStringLiteral("an error")));
    }
    bool out_failed() {
        const std::lock_guard lock(mutex_);
        return out_failed_;
    }

  private:
    static void write(std::FILE* f, const QString& text) { write_text(f, text.toUtf8()); }

    std::mutex mutex_;
    std::FILE* out_;
    std::FILE* err_;
    bool out_failed_ = false;
};

// Progress of one file: each new step gets a line; a step that goes on gets a percentage now and
// then. Called on that file's worker thread only.
class FileProgress {
  public:
    FileProgress(Console& console, QString prefix, bool quiet)
        : console_(console), prefix_(std::move(prefix)), quiet_(quiet) {}

    // The job's status texts are single lines that may quote the file's name.
    void say(const QString& text) {
        if (!quiet_) console_.note(prefix_ + shown_name(text));
    }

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
    bool quiet_;
    std::string step_;
    QElapsedTimer since_;
};

// One file's result and how it ended.
struct Outcome {
    FileResult result;
    FileStatus status = FileStatus::Done;
};

FileResult failed(const QString& file, ErrorKind kind, const QString& why) {
    FileResult r;
    r.file = file;
    r.error_kind = kind;
    r.error = std::string(error_kind_words(kind)) + ": " + why.toStdString();
    return r;
}

// Everything a file's turn needs that was worked out for the whole run before any job started.
struct RunPlan {
    const Options& options;
    QStringList files;     // as the user sees them
    QStringList resolved;  // the same, resolved
    std::vector<OutputClaim> claims;
    InputIndex inputs;
    QString out_dir;  // resolved; empty for beside each file
};

Outcome process_file(const RunPlan& plan, qsizetype index, std::stop_token stop,
                     FileProgress& progress) {
    const QString& file = plan.files[index];
    if (stop.stop_requested()) {
        // Interrupted before this file's turn: it is not started at all.
        return {failed(file, ErrorKind::Stopped, QStringLiteral("interrupted before it began")),
                FileStatus::Stopped};
    }
    const OutputClaim& claim = plan.claims[static_cast<std::size_t>(index)];
    const pipeline::JobPaths paths = pipeline::job_paths(plan.resolved[index], plan.out_dir);
    if (claim.kind == OutputClaim::Kind::SameFile) {
        progress.say(QStringLiteral("skipped, the same file as '%1' before it")
                         .arg(shown_name(plan.files[claim.earlier])));
        return {FileResult{.file = file}, FileStatus::Skipped};
    }
    if (claim.kind == OutputClaim::Kind::SameOutputs) {
        return {failed(file, ErrorKind::WouldOverwrite,
                       QStringLiteral("'%1' and the other outputs named '%2' in '%3' are those of "
                                      "'%4', earlier in this run, so this file would replace "
                                      "them. Nothing was written for it; rename it, or give it "
                                      "its own --out folder.")
                           .arg(QDir::toNativeSeparators(paths.report), paths.stem,
                                QDir::toNativeSeparators(paths.folder), plan.files[claim.earlier])),
                FileStatus::Failed};
    }
    if (plan.options.skip_existing && outputs_up_to_date(paths)) {
        progress.say(QStringLiteral("skipped, its outputs are newer than it"));
        return {FileResult{.file = file}, FileStatus::Skipped};
    }
    pipeline::JobOptions options;
    options.stop = stop;
    options.progress = [&](std::string_view step, double fraction) {
        progress.step(step, fraction);
    };
    options.inputs = plan.inputs.named_like(paths.outputs());
    options.out_dir = plan.out_dir;
    // On the job's thread, while this worker waits for it.
    const auto sink = [&](const pipeline::JobEvent& event) {
        if (event.type == pipeline::JobEvent::Type::Status ||
            event.type == pipeline::JobEvent::Type::Warning) {
            progress.say(event.text);
        }
    };
    FileResult r;
    try {
        pipeline::Job job(file, sink, options);
        r = job.wait();
    } catch (const std::system_error& e) {
        r = failed(file, ErrorKind::Internal, QString::fromLocal8Bit(e.what()));
    }
    const FileStatus status = r.ok()                               ? FileStatus::Done
                              : r.error_kind == ErrorKind::Stopped ? FileStatus::Stopped
                                                                   : FileStatus::Failed;
    return {std::move(r), status};
}

// The output folder, resolved and made when missing; empty for none, nullopt when unusable.
std::optional<QString> prepare_out_dir(const QString& given, Console& console) {
    if (given.isEmpty()) return QString();
    const QString path = pipeline::resolve_lenient(given);
    const QFileInfo info(path);
    if (info.exists() && !info.isDir()) {
        console.note(
            QStringLiteral("orv-cli: the output folder '%1' is a file").arg(shown_name(given)));
        return std::nullopt;
    }
    if (!QDir().mkpath(path)) {
        console.note(
            QStringLiteral("orv-cli: cannot make the output folder '%1'").arg(shown_name(given)));
        return std::nullopt;
    }
    return QFileInfo(path).canonicalFilePath();
}

// The summary's path, checked before hours of work rather than after.
std::optional<QString> check_summary_path(const QString& given, const RunPlan& plan,
                                          Console& console) {
    const QString path = pipeline::resolve_lenient(given);
    const auto refuse = [&](const QString& why) -> std::optional<QString> {
        console.note(QStringLiteral("orv-cli: the summary '%1' %2").arg(shown_name(given), why));
        return std::nullopt;
    };
    if (QFileInfo(path).isDir()) return refuse(QStringLiteral("is a folder"));
    if (!QFileInfo(QFileInfo(path).absolutePath()).isDir())
        return refuse(QStringLiteral("would go into a folder that does not exist"));
    const Qt::CaseSensitivity cs =
        env::HOST_OS == env::Os::Other ? Qt::CaseSensitive : Qt::CaseInsensitive;
    for (qsizetype i = 0; i < plan.files.size(); ++i) {
        QStringList taken = pipeline::job_paths(plan.resolved[i], plan.out_dir).outputs();
        taken << plan.resolved[i];
        if (taken.contains(path, cs))
            return refuse(QStringLiteral("would replace '%1' or one of its outputs")
                              .arg(shown_name(plan.files[i])));
    }
    // The same rule as for the outputs: whatever holds audio is someone's, never replaced
    // (`--summary *.wav`, the table's name forgotten, would otherwise take the first song).
    // A link is replaced, not written through, but what it leads to is still looked into: a link
    // to a pipe or a terminal (/dev/stdout) would hold the check up for ever.
    std::error_code ec;
    const std::filesystem::path fs_path = QFileInfo(path).filesystemFilePath();
    auto type = std::filesystem::symlink_status(fs_path, ec).type();
    if (!ec && type == std::filesystem::file_type::symlink)
        type = std::filesystem::status(fs_path, ec).type();  // not_found when it leads nowhere
    if (!ec && type != std::filesystem::file_type::not_found) {
        if (type != std::filesystem::file_type::regular) {
            return refuse(QStringLiteral("is not a regular file"));
        }
        if (audio::has_audio_stream(path.toStdString())) {
            return refuse(
                QStringLiteral("holds audio, so it is not replaced (is the table's "
                               "name missing after --summary?)"));
        }
    }
    return path;
}

QString missing_ffmpeg_text() {
    const QStringList missing = env::missing_ffmpeg_tools();
    return QStringLiteral(
               "orv-cli: FFmpeg's command-line %1 %2 not found, neither beside "
               "orv-cli nor on the search path (PATH).\n")
               .arg(missing.size() == 1 ? QStringLiteral("tool") : QStringLiteral("tools"),
                    env::missing_tools_subject(missing)) +
           QStringLiteral(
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
    const std::optional<QString> out_dir = prepare_out_dir(options.out_dir, console);
    if (!out_dir) return kExitFailed;

    FileList list = expand_arguments(options.files, options.recursive);
    for (const QString& error : list.errors) console.note(QStringLiteral("orv-cli: ") + error);
    // Empty folders are worth a word; when they are all there is, that is the failure (a script
    // over an unmounted music folder must not succeed).
    if (!options.quiet || list.files.isEmpty()) {
        for (const QString& note : list.notes) console.note(QStringLiteral("orv-cli: ") + note);
    }
    if (list.files.isEmpty()) {
        console.note(QStringLiteral("orv-cli: the arguments name no audio file; nothing was done"));
        return kExitFailed;
    }
    QStringList resolved;
    for (const QString& file : list.files) resolved << pipeline::resolve_lenient(file);
    const RunPlan plan{.options = options,
                       .files = std::move(list.files),
                       .resolved = resolved,
                       .claims = claim_outputs(resolved, *out_dir, env::HOST_OS),
                       .inputs = InputIndex(resolved),
                       .out_dir = *out_dir};
    // The summary's file is made now, before hours of work, and filled at the end.
    std::optional<OutputFile> summary_file;
    if (!options.summary.isEmpty()) {
        const std::optional<QString> summary_path =
            check_summary_path(options.summary, plan, console);
        if (!summary_path) return kExitFailed;
        try {
            summary_file.emplace(QFileInfo(*summary_path).filesystemFilePath(), "summary");
        } catch (const std::exception& e) {
            console.note(QStringLiteral("orv-cli: %1; nothing was done")
                             .arg(QString::fromStdString(e.what())));
            return kExitFailed;
        }
    }

    const qsizetype count = plan.files.size();
    std::vector<std::optional<Outcome>> outcomes(static_cast<std::size_t>(count));
    std::mutex outcomes_mutex;
    qsizetype next_to_print = 0;
    std::atomic<qsizetype> next_file = 0;
    std::array<qsizetype, 4> counts{};  // by FileStatus
    QByteArray summary = csv_header();
    const auto mentions = [&](qsizetype i) {
        return QStringList{plan.files[i], plan.resolved[i],
                           QDir::toNativeSeparators(plan.resolved[i]),
                           QFileInfo(plan.resolved[i]).fileName()};
    };

    // Results are printed in the order of the files, each as soon as all before it are done.
    auto finish = [&](qsizetype index, Outcome o) {
        if (o.status == FileStatus::Failed) {
            console.note(failure_lines(o.result.file, mentions(index),
                                       QString::fromStdString(*o.result.error))
                             .join(QLatin1Char('\n')));
        }
        const std::lock_guard lock(outcomes_mutex);
        outcomes[static_cast<std::size_t>(index)] = std::move(o);
        while (next_to_print < count && outcomes[static_cast<std::size_t>(next_to_print)]) {
            Outcome& done = *outcomes[static_cast<std::size_t>(next_to_print)];
            if (done.status != FileStatus::Skipped) {
                if (options.json) {
                    console.result(json_line(done.result) + '\n');
                } else if (!options.quiet && !done.result.outputs.isEmpty()) {
                    QString paths;
                    for (const QString& path : done.result.outputs)
                        paths += shown_name(QDir::toNativeSeparators(path)) + QLatin1Char('\n');
                    console.result(paths.toUtf8());
                }
            }
            if (summary_file) summary += csv_row(done.result, done.status);
            ++counts[static_cast<std::size_t>(done.status)];
            done = Outcome{};  // keep only the fact that it is printed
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

    // Workers take files in turn; each owns the job of the file it is on, and waits for it.
    auto worker = [&](const std::stop_token& worker_stop) {
        for (qsizetype i = next_file++; i < count; i = next_file++) {
            FileProgress progress(
                console,
                QStringLiteral("[%1/%2] %3: ").arg(i + 1).arg(count).arg(shown_name(plan.files[i])),
                options.quiet);
            finish(i, process_file(plan, i, worker_stop, progress));
        }
    };

    const int threads = static_cast<int>(std::min<qsizetype>(options.jobs, count));
    bool no_thread = false;
    {
        // Every worker is started before any takes a file: a worker that cannot be started is
        // then an error before any work, like every other thread that fails to start.
        std::atomic<bool> go{false};
        std::vector<env::Thread> pool;
        try {
            for (int t = 1; t < threads; ++t) {
                pool.emplace_back(
                    [&](std::stop_token worker_stop) {
                        go.wait(false);
                        worker(worker_stop);
                    },
                    stop.get_token());
            }
        } catch (const std::system_error& e) {
            no_thread = true;
            console.note(QStringLiteral("orv-cli: %1 worker threads could not be started (%2); "
                                        "try a smaller --jobs")
                             .arg(threads)
                             .arg(QString::fromLocal8Bit(e.what())));
            next_file = count;  // nothing is taken
        }
        go = true;
        go.notify_all();
        worker(stop.get_token());
        // Waited for, not stopped: the others may still be on their last files.
        for (env::Thread& t : pool) t.join();
    }
    if (no_thread) return kExitFailed;

    bool summary_failed = false;
    if (summary_file) {
        // Written whole or not at all, also after an interrupt: it tells what was done by then.
        try {
            summary_file->write(summary.constData(), static_cast<std::size_t>(summary.size()));
            summary_file->commit();
        } catch (const std::exception& e) {
            summary_failed = true;
            console.note(QStringLiteral("orv-cli: the summary was not written: %1")
                             .arg(QString::fromStdString(e.what())));
        }
    }

    const auto n = [&](FileStatus s) { return counts[static_cast<std::size_t>(s)]; };
    QString tally = QStringLiteral("%1 done, %2 skipped, %3 failed")
                        .arg(n(FileStatus::Done))
                        .arg(n(FileStatus::Skipped))
                        .arg(n(FileStatus::Failed));
    if (n(FileStatus::Stopped) > 0)
        tally += QStringLiteral(", %1 stopped").arg(n(FileStatus::Stopped));
    if (interrupt.signal() != 0) {
        console.note(QStringLiteral("orv-cli: interrupted; ") + tally);
        return interrupt.exit_code();
    }
    console.note(QStringLiteral("orv-cli: ") + tally);
    const bool any_failed = n(FileStatus::Failed) > 0 || n(FileStatus::Stopped) > 0 ||
                            !list.errors.isEmpty() || console.out_failed();
    return any_failed || summary_failed ? kExitFailed : kExitOk;
}

}  // namespace orv::cli
