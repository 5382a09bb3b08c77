#pragma once
// The report stage: asks the FFmpeg tools about the audio file (container, codec, tags, integrated
// loudness) and writes them with the analysis measures as "<stem>.txt" beside the audio file.
//
// Runs on a job thread, never on the UI thread; it blocks while its child processes run. It can be
// run in one call after analyze(), or in two phases so that the slow part (the two child processes,
// which need nothing from the analysis) overlaps analyze():
//
//     auto inputs = std::async(std::launch::async, gather_report_inputs, path, stop_token);
//     AnalysisMetrics m = analyze(path, log_cb);
//     write_report(inputs.get(), m);
//
// Both ways write the same report and fail with the same errors.

#include <QString>
#include <QStringList>
#include <stop_token>

#include "pipeline/metrics.h"
#include "pipeline/report_rules.h"

namespace orv::pipeline {

// Everything the report needs from the file and the FFmpeg tools.
struct ReportInputs {
    QString audio;  // the resolved audio path
    ProbeInfo probe;
    Loudness loudness;
};

// The arguments of the two child processes, in order; the resolved path is the last or second.
QStringList probe_arguments(const QString& resolved_audio);
QStringList loudness_arguments(const QString& resolved_audio);

// Resolves the path as analyze() does and runs the probe and the loudness pass (at the same time).
// Their failures are not errors: a failed probe gives empty probe data, a loudness pass that cannot
// be started or read gives Loudness::Kind::CouldNotMeasure.
// Throws: orv::Error "FileNotFoundError" when nothing exists at the path; "ValueError" when the
// audio file's own extension is ".txt" (it would be its own report); "Cancelled" when `stop` was
// requested (the children are killed).
ReportInputs gather_report_inputs(const QString& audio_path, std::stop_token stop = {});

// Builds the report's lines and only then writes them to report_path(inputs.audio), replacing an
// earlier report. Returns the path written.
// Throws: orv::Error "ValueError" when a probe member needed as a number does not parse, or when
// the report would replace the audio file; "OSError" when the report cannot be written. Nothing is
// written in either case.
QString write_report(const ReportInputs& inputs, const AnalysisMetrics& metrics);

// The whole stage in one call: write_report(gather_report_inputs(audio_path), metrics).
QString write_metadata_txt(const QString& audio_path, const AnalysisMetrics& metrics);

}  // namespace orv::pipeline
