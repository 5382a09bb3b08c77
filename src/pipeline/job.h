#pragma once
// One whole job for one audio file: resolve its paths once, analyse it and write the four images,
// probe it and measure its loudness (on a helper thread, beside the analysis), then write the
// report. Both front ends (the window and each orv-cli worker) own a Job, which runs run_job on a
// thread of its own.
//
// The threads of one job, every one an env::Thread (joined, stoppable), none outliving the Job:
// - the job thread: owned by the Job; runs run_job; ends when run_job returns (a stop makes it
//   return within a fraction of a second); joined by Job::wait() or the Job's destructor.
// - the report children's thread: owned by run_job; runs ffprobe and the loudness pass beside the
//   analysis; its stop is linked to the job's, and run_job joins it before it returns.
// - the key thread: owned by analyze(); the chroma and key beside the STFT; joined before the
//   samples go away, stopped with the job.
// - the PNG writer's thread: owned by analyze()'s PngWriter; encodes and writes each figure while
//   the next is drawn; drops what is queued once the job stops; joined before analyze() ends.
//
// Hooks and the thread they run on: JobSink on the job thread, in order; StageHooks::log and
// ::progress on the job thread; StageHooks::wrote on the PNG writer's thread.
//
// Files: every output is written under a temporary name and renamed into place only when whole
// (common/output_file.h); a stop, an error or the end of the program removes the temporary files
// as the stack unwinds, and the next job writing into a folder removes those left by a process that
// was killed.

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "common/errors.h"
#include "env/threads.h"
#include "pipeline/analyze.h"

namespace orv::pipeline {

// What a job tells its front end, in this order: Started, then any number of Status and Warning,
// then exactly one of Finished and Failed.
struct JobEvent {
    enum class Type { Started, Status, Warning, Finished, Failed };
    Type type = Type::Status;
    // Started: "Audio: " and the file's name as typed; Status: a status text for the user;
    // Warning: why a step the job can do without gave nothing (a FFmpeg tool that failed), for
    // the user; Failed: the error report (the chain, ending with the failing error).
    QString text;
    QStringList outputs;  // Finished, Failed: the files written, in the order written
    ErrorKind error = ErrorKind::Internal;  // Failed: what went wrong
};

using JobSink = std::function<void(const JobEvent&)>;

struct JobOptions {
    std::stop_token stop;       // a stop ends the job with ErrorKind::Stopped; written files stay
    ProgressCallback progress;  // finer progress of the analysis, for the command line
    // Files the whole run reads (the command line's other inputs): never replaced by an output.
    QStringList inputs;
    // Where the outputs go instead of beside the audio (the command line's --out); must exist.
    QString out_dir;
};

// What became of one file.
struct JobResult {
    QString file;                            // as given
    std::optional<AnalysisMetrics> metrics;  // set once the analysis succeeded
    QStringList outputs;                     // files written, in the order written
    // From the loudness pass (the report prints the first): integrated loudness in LUFS and the
    // loudness range in LU; unset when the pass gave none.
    std::optional<double> loudness_lufs;
    std::optional<double> loudness_range_lu;
    std::optional<std::string> error;            // the error report of a failed job
    ErrorKind error_kind = ErrorKind::Internal;  // meaningful when error is set
    QStringList warnings;                        // the Warning events' texts, in order
    bool ok() const { return !error.has_value(); }
};

// Runs the whole job on audio_path (as the user gave it), telling sink as it goes. Never throws:
// a failure is the result's error and the Failed event. Blocks; the helper threads it starts are
// joined before it returns, however it ends.
JobResult run_job(const QString& audio_path, const JobSink& sink = {},
                  const JobOptions& options = {});

// A job on a thread of its own, owned by whoever starts it: started by the constructor, stopped
// by request_stop(), waited for by wait(); the destructor stops it and waits, so a Job never
// outlives its owner and nothing it writes is left half done.
//
// Threads: construct, wait and destroy on the owner's thread; request_stop from any thread. The
// sink runs on the job thread (see above).
class Job {
  public:
    // options.stop, when given, stops the job too. Throws std::system_error when no thread can be
    // started; nothing has run then.
    Job(QString audio_path, JobSink sink, JobOptions options = {});
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    ~Job();

    // The job ends with ErrorKind::Stopped within a fraction of a second (unless it is already
    // past its last file).
    void request_stop() noexcept;
    bool stop_requested() const noexcept;
    // Whether run_job has returned (the thread may still be on its way out).
    bool finished() const noexcept;
    // Waits for the job's end and gives its result.
    const JobResult& wait();

  private:
    JobResult result_;
    std::atomic<bool> finished_{false};
    env::Thread thread_;  // last: joined before the members it writes go away
};

// Jobs started whose run_job has not yet returned, process-wide.
int unfinished_jobs();

}  // namespace orv::pipeline
