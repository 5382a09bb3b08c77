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

#if defined(_WIN32)
#include <io.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include "audio/decode.h"
#include "cli/cli.h"
#include "cli/console_text.h"
#include "cli/library.h"
#include "common/errors.h"
#include "common/output_file.h"
#include "env/env.h"
#include "env/memory.h"
#include "env/stop_signals.h"
#include "env/threads.h"
#include "pipeline/child_processes.h"
#include "pipeline/job.h"
#include "pipeline/paths.h"

namespace orv::cli {
namespace {

// Within one step, a percentage is shown at most this often, so only long files get them.
constexpr qint64 kProgressIntervalMs = 1000;

// Everything the workers print goes through here, one whole line at a time, escaped for the
// terminal. On a terminal, standard error also carries one progress line that is redrawn in place
// (the other lines are printed above it); in a pipe or a file every line stays, as a log wants.
class Console {
  public:
    Console(std::FILE* out, std::FILE* err) : out_(out), err_(err), terminal_(is_terminal(err)) {}

    bool terminal() const { return terminal_; }
    // Room for a line on the terminal, in columns.
    int width() const { return columns() - 1; }

    void note(const QString& line) {
        const std::lock_guard lock(mutex_);
        erase_status();
        write(err_, terminal_text(line) + QLatin1Char('\n'));
        draw_status();
    }
    // The line redrawn in place; nothing where standard error is no terminal.
    void status(const QString& line) {
        if (!terminal_) return;
        const std::lock_guard lock(mutex_);
        erase_status();
        status_ = fitted(terminal_text(line));
        draw_status();
    }
    void clear_status() {
        const std::lock_guard lock(mutex_);
        erase_status();
        status_.clear();
    }
    // Once standard output fails (its reader went away: `orv-cli --json lib | head`), the results
    // stop there, once said; the work goes on, so the summary and the outputs are still whole.
    void result(const QByteArray& text) {
        const std::lock_guard lock(mutex_);
        if (out_failed_) return;
        erase_status();
        errno = 0;
        if (!write_text(out_, text)) {
            out_failed_ = true;
            const int error = errno;
            write(
                err_,
                QStringLiteral("orv-cli: standard output could not be written (%1); the "
                               "other results are not printed, but every file is still "
                               "done\n")
                    .arg(error != 0 ? QString::fromStdString(std::generic_category().message(error))
                                    : QStringLiteral("an error")));
        }
        draw_status();
    }
    bool out_failed() {
        const std::lock_guard lock(mutex_);
        return out_failed_;
    }

  private:
    static bool is_terminal(std::FILE* f) {
#if defined(_WIN32)
        return _isatty(_fileno(f)) != 0;
#else
        return ::isatty(::fileno(f)) != 0;
#endif
    }
    // The terminal's width in columns.
    int columns() const {
#if !defined(_WIN32)
        winsize size{};
        if (::ioctl(::fileno(err_), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
        return 80;
    }
    // Cut to the terminal's width, so the line never wraps (a wrapped line cannot be redrawn):
    // a character outside ASCII is counted as two columns, as wide ones take.
    QString fitted(const QString& line) const {
        const int room = columns() - 1;
        int used = 0;
        for (qsizetype i = 0; i < line.size(); ++i) {
            used += line[i].unicode() < 0x80 ? 1 : 2;
            if (used > room) return line.left(i);
        }
        return line;
    }
    // Spaces over the old line rather than an escape sequence: every console understands them.
    void erase_status() {
        if (shown_ == 0) return;
        write(err_, QLatin1Char('\r') + QString(shown_, QLatin1Char(' ')) + QLatin1Char('\r'));
        shown_ = 0;
    }
    void draw_status() {
        if (status_.isEmpty()) return;
        write(err_, status_);
        shown_ = status_.size();
    }
    static void write(std::FILE* f, const QString& text) {
        write_text(f, text.toUtf8());
    }

    std::mutex mutex_;
    std::FILE* out_;
    std::FILE* err_;
    bool terminal_;
    bool out_failed_ = false;
    QString status_;
    qsizetype shown_ = 0;  // columns of the status line now on the screen
};

// The run as a whole: files finished, the rate, and the time left, estimated from the bytes of the
// files done against those still to do (a long file is a big one, whatever its format, closely
// enough). Thread-safe.
class RunProgress {
  public:
    RunProgress(Console& console, bool quiet, std::vector<qint64> sizes)
        : console_(console), quiet_(quiet), sizes_(std::move(sizes)) {
        for (const qint64 size : sizes_) left_bytes_ += size;
        clock_.start();
    }

    qsizetype count() const { return static_cast<qsizetype>(sizes_.size()); }

    // A file ended; skipped files took no time and are left out of the rate.
    void finished(qsizetype place, FileStatus status) {
        const std::lock_guard lock(mutex_);
        ++finished_;
        left_bytes_ -= sizes_[static_cast<std::size_t>(place)];
        if (status == FileStatus::Skipped) return;
        ++worked_;
        worked_bytes_ += sizes_[static_cast<std::size_t>(place)];
    }

    // "12 of 340 done, 3.2 files/min, about 1 h 45 min left"; no estimate before a file is done.
    QString summary() {
        const std::lock_guard lock(mutex_);
        QString text = QStringLiteral("%1 of %2 done").arg(finished_).arg(count());
        const double seconds = double(clock_.elapsed()) / 1000.0;
        if (worked_ == 0 || seconds <= 0.0) return text;
        text += QStringLiteral(", ") + rate_text(worked_, seconds);
        if (worked_bytes_ > 0 && finished_ < count()) {
            text += QStringLiteral(", ") +
                    time_left_text(seconds * double(left_bytes_) / double(worked_bytes_));
        }
        return text;
    }

    // A line of the file at `place` ("decoding", "skipped, ..."), whose shown name is `name`: on
    // a terminal it becomes the status line, after the run's figures; in a pipe it is printed as
    // "[12/340] NAME: TEXT", and the first line of each file carries the figures.
    void say(qsizetype place, const QString& name, const QString& text, bool first) {
        if (quiet_) return;
        if (console_.terminal()) {
            // A long path loses its middle, so that the step at the end stays in view (the
            // ellipsis counts as a wide character where the line is fitted).
            const QString head = QStringLiteral("[%1] ").arg(summary());
            const qsizetype room =
                std::max<qsizetype>(12, console_.width() - head.size() - text.size() - 3);
            const QString shown = name.size() <= room ? name
                                                      : name.left(room / 2 - 1) + QChar(0x2026) +
                                                            name.right(room - room / 2);
            console_.status(head + shown + QStringLiteral(": ") + text);
            return;
        }
        QString line = QStringLiteral("[%1/%2] %3: %4").arg(place + 1).arg(count()).arg(name, text);
        if (first) line += QStringLiteral(" (") + summary() + QLatin1Char(')');
        console_.note(line);
    }

  private:
    Console& console_;
    bool quiet_;
    std::vector<qint64> sizes_;
    std::mutex mutex_;
    QElapsedTimer clock_;
    qsizetype finished_ = 0, worked_ = 0;
    qint64 left_bytes_ = 0, worked_bytes_ = 0;
};

// Progress of one file: each new step gets a line; a step that goes on gets a percentage now and
// then. Called on that file's worker thread only.
class FileProgress {
  public:
    FileProgress(RunProgress& run, qsizetype place, QString name)
        : run_(run), place_(place), name_(std::move(name)) {}

    // The job's status texts are single lines that may quote the file's name.
    void say(const QString& text) {
        run_.say(place_, name_, shown_name(text), first_);
        first_ = false;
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
    RunProgress& run_;
    qsizetype place_;
    QString name_;
    bool first_ = true;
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
    // The summary's folder is tried now, before hours of work; the table is written through a
    // temporary of its own at the end, so nothing of the run's lies in the folder meanwhile.
    std::optional<std::filesystem::path> summary_path;
    if (!options.summary.isEmpty()) {
        const std::optional<QString> checked = check_summary_path(options.summary, plan, console);
        if (!checked) return kExitFailed;
        summary_path = QFileInfo(*checked).filesystemFilePath();
        try {
            const OutputFile trial(*summary_path, "summary");
        } catch (const std::exception& e) {
            console.note(QStringLiteral("orv-cli: %1; nothing was done")
                             .arg(QString::fromStdString(e.what())));
            return kExitFailed;
        }
    }

    // This run's share of the list. Clashes of outputs were decided on the whole list above, so
    // every share decides them alike.
    const std::vector<qsizetype> mine =
        shard_places(plan.files.size(), options.shard, options.shards);
    if (mine.empty()) {
        console.note(QStringLiteral("orv-cli: share %1/%2 of %3 file(s) holds none of them")
                         .arg(options.shard)
                         .arg(options.shards)
                         .arg(plan.files.size()));
    }
    const qsizetype count = static_cast<qsizetype>(mine.size());
    std::vector<qint64> sizes;
    for (const qsizetype i : mine) sizes.push_back(QFileInfo(plan.resolved[i]).size());
    RunProgress run_progress(console, options.quiet, std::move(sizes));
    std::vector<std::optional<Outcome>> outcomes(static_cast<std::size_t>(count));
    std::mutex outcomes_mutex;
    qsizetype next_to_print = 0;
    std::atomic<qsizetype> next_file = 0;
    std::array<qsizetype, 4> counts{};  // by FileStatus
    // Shares' summaries are joined with cat: only the first has the header.
    QByteArray summary = options.shard == 1 ? csv_header() : QByteArray();
    const auto mentions = [&](qsizetype i) {
        return QStringList{plan.files[i], plan.resolved[i],
                           QDir::toNativeSeparators(plan.resolved[i]),
                           QFileInfo(plan.resolved[i]).fileName()};
    };

    // Results are printed in the order of the files, each as soon as all before it are done.
    auto finish = [&](qsizetype place, Outcome o) {
        if (o.status == FileStatus::Failed) {
            console.note(failure_lines(o.result.file, mentions(mine[std::size_t(place)]),
                                       QString::fromStdString(*o.result.error))
                             .join(QLatin1Char('\n')));
        }
        run_progress.finished(place, o.status);
        const std::lock_guard lock(outcomes_mutex);
        outcomes[static_cast<std::size_t>(place)] = std::move(o);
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
            if (summary_path) summary += csv_row(done.result, done.status);
            ++counts[static_cast<std::size_t>(done.status)];
            done = Outcome{};  // keep only the fact that it is printed
            ++next_to_print;
        }
    };

    // Ctrl+C and friends stop every job; the children end at once, and no half-written file stays
    // (outputs are renamed into place only when whole).
    std::stop_source stop;
    const env::StopSignals interrupt([&stop](int) {
        stop.request_stop();
        pipeline::terminate_running_children();
    });

    // Workers take files in turn; each owns the job of the file it is on, and waits for it.
    auto worker = [&](const std::stop_token& worker_stop) {
        for (qsizetype place = next_file++; place < count; place = next_file++) {
            const qsizetype i = mine[static_cast<std::size_t>(place)];
            FileProgress progress(run_progress, place, shown_name(plan.files[i]));
            finish(place, process_file(plan, i, worker_stop, progress));
        }
    };

    // Each job holds its figures and buffers: more at once than the free memory holds would only
    // make the system swap, or end the run out of memory.
    const int asked = static_cast<int>(std::min<qsizetype>(options.jobs, count));
    const std::optional<std::uint64_t> free_bytes = env::available_memory_bytes();
    const int threads = jobs_within_memory(asked, free_bytes);
    if (threads < asked) {
        console.note(QStringLiteral("orv-cli: running %1 jobs at once, not %2: each may take up to "
                                    "%3 MB, and %4 MB of memory are free")
                         .arg(threads)
                         .arg(asked)
                         .arg(kJobPeakBytes >> 20)
                         .arg(*free_bytes >> 20));
    }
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
    console.clear_status();
    if (no_thread) return kExitFailed;

    bool summary_failed = false;
    if (summary_path) {
        // Written whole or not at all, also after an interrupt: it tells what was done by then.
        try {
            OutputFile summary_file(*summary_path, "summary");
            summary_file.write(summary.constData(), static_cast<std::size_t>(summary.size()));
            summary_file.commit();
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
        return 128 + interrupt.signal();
    }
    console.note(QStringLiteral("orv-cli: ") + tally);
    const bool any_failed = n(FileStatus::Failed) > 0 || n(FileStatus::Stopped) > 0 ||
                            !list.errors.isEmpty() || console.out_failed();
    return any_failed || summary_failed ? kExitFailed : kExitOk;
}

}  // namespace orv::cli
