#pragma once
// One whole job for one audio file: resolve its paths once, analyse it and write the four images,
// probe it and measure its loudness (on a helper thread, beside the analysis), then write the
// report. Both front ends (the window and orv-cli) run their jobs through run_job.
//
// Threads: run_job blocks; call it on a thread of its own (never the UI thread). The sink is
// called on that thread, in order; the caller makes it safe to reach the UI. The helper threads
// the job starts are joined before run_job returns, however it ends.

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "common/errors.h"
#include "pipeline/analyze.h"

namespace orv::pipeline {

// What a job tells its front end, in this order: Started, then any number of Status, then exactly
// one of Finished and Failed.
struct JobEvent {
    enum class Type { Started, Status, Finished, Failed };
    Type type = Type::Status;
    // Started: "Audio: " and the file's name as typed; Status: a status text for the user;
    // Failed: the error report (the chain, ending with the failing error).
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
    bool ok() const { return !error.has_value(); }
};

// Runs the whole job on audio_path (as the user gave it), telling sink as it goes. Never throws:
// a failure is the result's error and the Failed event.
JobResult run_job(const QString& audio_path, const JobSink& sink = {},
                  const JobOptions& options = {});

}  // namespace orv::pipeline
