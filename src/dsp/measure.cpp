/*
 * Runs the STFT pass and the key estimate side by side over the same samples, then takes tempo and
 * average level from the pass's onset envelope and per-frame RMS, which exist only once
 * analyze_frames has returned.
 */
#include "dsp/measure.h"

#include <exception>
#include <future>

#include "dsp/chroma.h"
#include "dsp/levels.h"
#include "dsp/tempo.h"

namespace orv::dsp {

SignalMeasures measure_signal(std::span<const float> signal, int sample_rate,
                              std::size_t max_columns) {
    // The chroma reads the same signal independently of the STFT pass: give it the other core.
    auto key = std::async(std::launch::async, [signal, sample_rate]() -> std::optional<int> {
        try {
            return estimate_key(signal, sample_rate);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    });
    // If anything below throws, the destructor of key still waits for the task, because the future
    // comes from std::async; the second thread therefore never reads signal after this call has
    // ended.
    SignalMeasures m;
    m.frames = analyze_frames(signal, sample_rate, max_columns);
    const auto& features = m.frames.features;
    try {
        m.tempo_bpm = beat_track_tempo(features.onset_envelope, sample_rate);
    } catch (const std::exception&) {
        const auto framewise = framewise_tempo(features.onset_envelope, sample_rate);
        if (framewise.empty()) throw;
        m.tempo_bpm = framewise.front();
        m.tempo_from_framewise = true;
    }
    m.peak = peak(signal);
    m.crest = crest(signal, m.peak);
    m.avg_rms_db = avg_rms_db(features.rms);
    m.key = key.get();
    return m;
}

}  // namespace orv::dsp
