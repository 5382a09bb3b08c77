#pragma once
// Child processes of the pipeline (the FFmpeg tools). Each runs to completion on the calling
// thread, started from an argument list (never a shell). Every running child is listed process-wide
// so that the program can end them when it is closed in the middle of a job.
//
// Threads: run_child may be called from any thread, several at once; terminate_running_children
// from any thread, typically the UI thread on exit.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>
#include <stop_token>

namespace orv::pipeline {

// Bounds on one run, so a tool that hangs or prints without end cannot hold the job for ever or
// fill the memory. A run that hits one is killed.
struct ChildLimits {
    // 0: none. Counts the time the child could run: while this process is stopped (Ctrl+Z) or the
    // machine sleeps, the clock is held (a gap of more than a second between two looks counts as
    // one second).
    std::chrono::milliseconds time_limit{0};
    qsizetype max_output = -1;  // standard output bytes kept; more ends the run
    qsizetype error_tail = -1;  // only the last bytes of standard error are kept, from a line start
};

struct ChildRun {
    bool started = false;
    bool exited_normally = false;  // false when it crashed, was killed or never started
    bool timed_out = false;        // killed at the time limit
    bool output_overflow = false;  // killed for printing more than max_output
    int exit_code = -1;
    QByteArray standard_output;
    QByteArray standard_error;
    QString error;  // why it could not start or did not finish; empty otherwise
};

// Runs `program` (the tool's full path, as env::ffmpeg_tools gives it) with `args` and an empty
// standard input, capturing both outputs. Blocks until the child ends. When `stop` is requested
// meanwhile, the child is killed and the run returns with exited_normally false. On Linux a child
// dies with the thread that started it, even when the program is killed outright.
ChildRun run_child(const QString& program, const QStringList& args, std::stop_token stop = {},
                   const ChildLimits& limits = {});

// Why a run gave no usable result, in words for the user ("ffprobe ended with exit status 1:
// <its last line of standard error>", "ffmpeg could not be started: ...", "... was ended: it did
// not finish within 60 s"); empty for a run that exited normally with status 0. `what` names
// the tool.
QString child_failure(const QString& what, const ChildRun& run);

// Terminates every child started by run_child that is still running, and any that is started from
// now on: once called, the process is closing. Thread-safe.
void terminate_running_children();

}  // namespace orv::pipeline
