#pragma once
// The analysis-and-images stage. Runs on the job thread; never touches a widget.

#include <QString>
#include <functional>
#include <string_view>

#include "pipeline/metrics.h"

namespace orv::pipeline {

// Status texts for the user. Called on the job thread; the caller makes it safe to reach the UI.
using LogCallback = std::function<void(const QString&)>;

// Finer progress for front ends that show it (the command-line tool): the step under way and the
// fraction of the whole stage done, 0..1. Called on the job thread.
using ProgressCallback = std::function<void(std::string_view step, double fraction)>;

// Decodes the file, writes its four PNG images beside it (replacing older ones) and returns the
// measures. Calls log_cb twice on success: "Audio: <name>", then "Tempo ≈ <x.x> BPM".
// Throws: orv::Error "FileNotFoundError" when nothing exists at the path; a runtime error "Could
// not read audio: ..." with the decoder's error nested when the audio cannot be decoded; any other
// failure as it arose.
AnalysisMetrics analyze(const QString& audio_path, const LogCallback& log_cb = {},
                        const ProgressCallback& progress = {});

}  // namespace orv::pipeline
