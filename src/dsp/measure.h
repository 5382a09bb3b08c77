#pragma once
// Every measure of a decoded signal in one call, with the chroma computed on a second thread
// while the STFT pass runs (the two are independent; the machine has two cores).

#include <optional>
#include <span>

#include "dsp/frames.h"

namespace orv::dsp {

struct SignalMeasures {
    FrameAnalysis frames;
    double tempo_bpm = 0;               // beat_track_tempo, or the fallback below
    bool tempo_from_framewise = false;  // beat tracking failed; first framewise estimate used
    std::optional<int> key;             // estimate_key; nullopt on silence or any failure
    double peak = 0, crest = 0, avg_rms_db = 0;
};

// analyze_frames, then tempo (beat tracking; when it throws, framewise_tempo's first frame),
// key (a failure is caught and gives nullopt), peak, crest and avg_rms_db.
// Throws what analyze_frames throws, or when the tempo fallback fails too.
SignalMeasures measure_signal(std::span<const float> signal, int sample_rate,
                              std::size_t max_columns = kDefaultMaxColumns);

}  // namespace orv::dsp
