#include "pipeline/child_processes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <mutex>
#include <set>

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <sys/types.h>
#endif
#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace orv::pipeline {
namespace {

// How often a wait looks at its stop token, its time limit and the output so far. Short next to
// any FFmpeg run, long enough to cost nothing; it also bounds what a child that prints without
// end can pile up in Qt's buffers between two looks.
constexpr int kPollMs = 25;

// A time limit counts only the time the child could run. A gap between two looks longer than this
// means this process was not running (stopped by Ctrl+Z, the machine asleep), and so, for a stop of
// the whole process group, neither was the child: such a gap counts as this much only.
constexpr qint64 kMaxCountedGapMs = 1000;

// A tool's last line of standard error quoted as the reason it failed is cut to this length.
constexpr qsizetype kMaxReasonChars = 300;

// Moves what the child printed so far into run, within the limits.
void collect(QProcess& process, ChildRun& run, const ChildLimits& limits) {
    run.standard_output += process.readAllStandardOutput();
    if (limits.max_output >= 0 && run.standard_output.size() > limits.max_output) {
        run.standard_output.truncate(limits.max_output);
        run.output_overflow = true;
    }
    run.standard_error += process.readAllStandardError();
    if (limits.error_tail >= 0 && run.standard_error.size() > limits.error_tail) {
        // Keep whole lines only: the reader wants the last ones.
        QByteArray tail = run.standard_error.right(limits.error_tail);
        const qsizetype first_break = tail.indexOf('\n');
        run.standard_error = first_break >= 0 ? tail.mid(first_break + 1) : QByteArray();
    }
}

void terminate_pid(qint64 pid) {
#if defined(_WIN32)
    if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))) {
        TerminateProcess(h, 1);
        CloseHandle(h);
    }
#else
    ::kill(static_cast<pid_t>(pid), SIGTERM);
#endif
}

class Registry {
  public:
    static Registry& instance() {
        static Registry r;
        return r;
    }

    bool closing() {
        std::lock_guard lock(mutex_);
        return closing_;
    }

    // False when the program is already closing; the child has then been terminated.
    bool add(qint64 pid) {
        std::lock_guard lock(mutex_);
        if (closing_) {
            terminate_pid(pid);
            return false;
        }
        pids_.insert(pid);
        return true;
    }

    void remove(qint64 pid) {
        std::lock_guard lock(mutex_);
        pids_.erase(pid);
    }

    void terminate_all() {
        std::lock_guard lock(mutex_);
        closing_ = true;
        for (qint64 pid : pids_) terminate_pid(pid);
    }

  private:
    std::mutex mutex_;
    std::set<qint64> pids_;
    bool closing_ = false;
};

// Keeps a running child listed until its wait is over.
class Listed {
  public:
    explicit Listed(qint64 pid) : pid_(pid) { Registry::instance().add(pid_); }
    ~Listed() { Registry::instance().remove(pid_); }
    Listed(const Listed&) = delete;
    Listed& operator=(const Listed&) = delete;

  private:
    qint64 pid_;
};

}  // namespace

ChildRun run_child(const QString& program, const QStringList& args, std::stop_token stop,
                   const ChildLimits& limits) {
    ChildRun run;
    if (Registry::instance().closing()) {
        run.error = QStringLiteral("the program is closing");
        return run;
    }
    // Only a full path: a bare name handed to the system would be looked up in the current folder
    // first on Windows, and on a search path that may not say what the caller found.
    if (program.isEmpty() || QDir::isRelativePath(program)) {
        run.error = QStringLiteral("no full path to the program was given: ") + program;
        return run;
    }

    QProcess process;
    process.setProgram(program);
    process.setArguments(args);
    process.setStandardInputFile(QProcess::nullDevice());
#if defined(__linux__)
    // Killed outright (SIGKILL, an out-of-memory kill), the program cannot end its children itself.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
#endif
    // A start can fail for a moment (a scanner holding a program just installed, a system short
    // of processes, Wine's server under load): it is tried again twice before it counts.
    for (int attempt = 0;; ++attempt) {
        process.start();
        if (process.waitForStarted(-1)) break;
        if (attempt == 2 || stop.stop_requested() || !QFileInfo(program).isFile()) {
            run.error = process.errorString();
            return run;
        }
        QThread::msleep(attempt == 0 ? 100 : 400);
    }
    run.started = true;
    {
        const Listed listed(process.processId());
        QElapsedTimer since_last_look;
        since_last_look.start();
        qint64 ran_ms = 0;
        const auto end_it = [&](QString why) {
            process.kill();
            process.waitForFinished(-1);
            run.error = std::move(why);
        };
        while (process.state() != QProcess::NotRunning) {
            process.waitForFinished(kPollMs);
            ran_ms += (std::min)(since_last_look.restart(), kMaxCountedGapMs);
            collect(process, run, limits);
            if (stop.stop_requested()) {
                end_it(QStringLiteral("stopped"));
            } else if (run.output_overflow) {
                end_it(QStringLiteral("printed more than %1 bytes").arg(limits.max_output));
            } else if (limits.time_limit.count() > 0 && ran_ms >= limits.time_limit.count() &&
                       process.state() != QProcess::NotRunning) {
                run.timed_out = true;
                end_it(QStringLiteral("did not finish within %1 s")
                           .arg(limits.time_limit.count() / 1000));
            }
        }
    }
    collect(process, run, limits);
    run.exited_normally = run.error.isEmpty() && process.exitStatus() == QProcess::NormalExit;
    run.exit_code = run.exited_normally ? process.exitCode() : -1;
    if (!run.exited_normally && run.error.isEmpty()) run.error = process.errorString();
    return run;
}

QString child_failure(const QString& what, const ChildRun& run) {
    if (!run.started) {
        return QStringLiteral("%1 could not be started: %2").arg(what, run.error);
    }
    if (run.timed_out || run.output_overflow) {
        return QStringLiteral("%1 was ended: it %2").arg(what, run.error);
    }
    if (!run.exited_normally) {
        return QStringLiteral("%1 did not finish: %2").arg(what, run.error);
    }
    if (run.exit_code != 0) {
        QString why = QStringLiteral("%1 ended with exit status %2").arg(what).arg(run.exit_code);
        // Its last words usually say why.
        const QList<QByteArray> lines = run.standard_error.trimmed().split('\n');
        QString last = QString::fromUtf8(lines.last()).trimmed().left(kMaxReasonChars);
        // A tool's words may quote a file name: no terminal controls through them.
        for (QChar& c : last) {
            if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) {
                c = QChar::ReplacementCharacter;
            }
        }
        if (!last.isEmpty()) why += QStringLiteral(": ") + last;
        return why;
    }
    return {};
}

void terminate_running_children() {
    Registry::instance().terminate_all();
}

}  // namespace orv::pipeline
