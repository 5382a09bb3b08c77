#include "dsp/frames.h"

#include <stdexcept>

namespace orv::dsp {

std::size_t frame_count(std::size_t n_samples) { return 1 + n_samples / kHopSamples; }

double frame_time_seconds(std::size_t frame, int sample_rate) {
    return static_cast<double>(frame) * kHopSamples / sample_rate;
}

double bin_frequency_hz(int bin, int sample_rate) {
    return static_cast<double>(bin) * sample_rate / kFftSize;
}

FrameAnalysis analyze_frames(std::span<const float> signal, int sample_rate,
                             std::size_t max_columns) {
    if (signal.empty() || sample_rate <= 0 || max_columns == 0) {
        throw std::invalid_argument("analyze_frames: empty signal or bad parameters");
    }
    FrameAnalysis out;
    const std::size_t n = frame_count(signal.size());
    out.spectrogram.n_frames = n;
    out.spectrogram.frames_per_column = (n + max_columns - 1) / max_columns;
    out.spectrogram.n_columns = (n + out.spectrogram.frames_per_column - 1) /
                                out.spectrogram.frames_per_column;
    out.spectrogram.db.assign(static_cast<std::size_t>(kSpectrumBins) * out.spectrogram.n_columns,
                              kSpectrogramFloorDb);
    out.features.rms.assign(n, 0.f);
    out.features.onset_envelope.assign(n, 0.f);
    return out;
}

}  // namespace orv::dsp
