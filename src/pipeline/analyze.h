#pragma once
// The analysis-and-images stage. Runs on the job thread; never touches a widget.

#include <QString>
#include <functional>
#include <stop_token>
#include <string_view>

#include "pipeline/paths.h"
#include "report/metrics.h"

namespace orv::pipeline {

// The measures are the report's; the stage that takes them is this one.
using report::AnalysisMetrics;

// Status texts for the user. Called on the job thread; the caller makes it safe to reach the UI.
using LogCallback = std::function<void(const QString&)>;

// Finer progress for front ends that show it (the command-line tool): the step under way and the
// fraction of the whole stage done, 0..1. Called on the job thread.
using ProgressCallback = std::function<void(std::string_view step, double fraction)>;

// What a stage tells its job as it goes, and how the job stops it. Every member may be empty.
struct StageHooks {
    LogCallback log;            // on the job thread
    ProgressCallback progress;  // on the job thread
    // After each image file is complete, with its path: on the PNG WRITER'S thread, one call at a
    // time, all of them over before analyze() returns or throws.
    std::function<void(const QString& path)> wrote;
    // Looked at inside every long loop (decoding, the STFT pass, the key, drawing) and between
    // images: a stop throws ErrorKind::Stopped within a fraction of a second.
    std::stop_token stop;
};

// Decodes the file, writes its four PNG images (replacing older ones) and returns the measures.
// Calls hooks.log twice on success: "Audio: <name>", then "Tempo ≈ <x.x> BPM".
// Throws: orv::Error NotDecodable "Could not read audio: ..." with the decoder's error nested when
// the audio cannot be decoded; Stopped when hooks.stop was requested; any other failure as it
// arose. Images written before a failure stay.
AnalysisMetrics analyze(const JobPaths& paths, const StageHooks& hooks);

// Gives the job's large buffers (the analysis's and the figures') back when a job ends, however
// it ends, rather than when its thread happens to end.
struct ReleaseBuffersOnExit {
    ReleaseBuffersOnExit() = default;
    ReleaseBuffersOnExit(const ReleaseBuffersOnExit&) = delete;
    ReleaseBuffersOnExit& operator=(const ReleaseBuffersOnExit&) = delete;
    ~ReleaseBuffersOnExit();
};

// The same for a path as the user gave it; throws NotFound when nothing exists there.
AnalysisMetrics analyze(const QString& audio_path, const LogCallback& log_cb = {});

}  // namespace orv::pipeline
