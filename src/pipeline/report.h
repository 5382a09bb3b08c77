#pragma once
// The report stage: asks the FFmpeg tools about the audio file (container, codec, tags, integrated
// loudness) and writes them with the analysis measures as "<stem>.txt" beside the audio file.
//
// Runs on a job thread, never on the UI thread; it blocks while its child processes run. It can be
// run in one call after analyze(), or in two phases so that the slow part (the two child processes,
// which need nothing from the analysis) overlaps analyze():
//
// gather_report_inputs on a helper thread while analyze() runs, then write_report (run_job in
// pipeline/job.h does this). Both ways write the same report and fail with the same errors.

#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>
#include <stop_token>

#include "pipeline/paths.h"
#include "report/metrics.h"
#include "report/report_rules.h"

namespace orv::pipeline {

// The probe reads headers only: a minute of it means a tool gone wrong (the time the program was
// stopped, by Ctrl+Z say, does not count).
inline constexpr std::chrono::seconds kProbeTimeLimit{60};

// Everything the report needs from the file and the FFmpeg tools.
struct ReportInputs {
    report::ProbeInfo probe;
    report::Loudness loudness;
    // Why a tool gave nothing (it could not start, timed out, exited with an error, printed no
    // summary), in words for the user; the report itself keeps its usual wording.
    QStringList warnings;
    // A line the report shows in the probe's place when the probe ran out of time; else empty.
    QString probe_gap_line;
};

// The arguments of the two child processes, in order; the resolved path is the last or second.
QStringList probe_arguments(const QString& resolved_audio);
// The loudness pass; given a channel count, the channels are first given a layout of equal
// weights (report::equal_weight_layout) for a stream of more than two channels that names no
// layout.
QStringList loudness_arguments(const QString& resolved_audio,
                               std::optional<int> unnamed_channels = std::nullopt);

// Throws orv::Error WouldOverwrite when the audio file's own extension is ".txt" (as the file
// system compares names): it would be its own report.
void refuse_audio_named_like_report(const JobPaths& paths);

// Runs the probe and the loudness pass (at the same time) on paths.audio. What they say of the file
// is not an error: a probe that fails gives empty probe data, a loudness pass that times out or
// cannot be read gives Loudness::Kind::CouldNotMeasure.
// Throws: orv::Error NotFound when either tool is missing or cannot be started; WouldOverwrite when
// the audio file's own extension is ".txt" (it would be its own report); Stopped when `stop` was
// requested (the children are killed).
ReportInputs gather_report_inputs(const JobPaths& paths, std::stop_token stop = {},
                                  std::chrono::milliseconds probe_time_limit = kProbeTimeLimit);

// Builds the report's lines and only then writes them to paths.report, replacing an earlier
// report. Returns the path written.
// Throws: orv::Error BadProbeValue when a probe member needed as a number does not parse;
// WouldOverwrite when the report would replace the audio file; CannotWrite when the report cannot
// be written. Nothing is written in any of these cases.
QString write_report(const JobPaths& paths, const ReportInputs& inputs,
                     const report::AnalysisMetrics& metrics);

// The whole stage in one call for a path as the user gave it (NotFound when nothing is there).
QString write_metadata_txt(const QString& audio_path, const report::AnalysisMetrics& metrics);

}  // namespace orv::pipeline
