// Prints, for each audio file named, the tempo the analysis stage would report (decoding, the
// frame pass and the tempo step, by the same calls as pipeline/analyze.cpp) and the periodicity
// evidence behind it: one tab-separated line per file, "file tempo clarity evidence". A file that
// cannot be read gets "nan" fields and the run goes on.
#include <cstdio>
#include <exception>

#include "audio/decode.h"
#include "dsp/dsp.h"

namespace {

double tempo_of(const orv::dsp::FrameFeatures& f, int sr) {
    try {
        return orv::dsp::beat_track_tempo(f.onset_envelope, sr, f.low_onset_envelope);
    } catch (const std::exception&) {
        const auto per_frame = orv::dsp::framewise_tempo(f.onset_envelope, sr);
        return per_frame.empty() ? 0.0 : per_frame.front();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        try {
            const auto audio = orv::audio::decode_file(argv[i]);
            const int sr = audio.sample_rate;
            const orv::dsp::FrameAnalysis frames =
                orv::dsp::analyze_frames(audio.samples, sr, orv::dsp::kMaxSpectrogramColumns);
            const auto& f = frames.features;
            std::printf("%s\t%.2f\t%.3f\t%.3f\n", argv[i], tempo_of(f, sr),
                        orv::dsp::pulse_clarity(f.onset_envelope, sr),
                        orv::dsp::pulse_evidence(f.onset_envelope, sr));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", argv[i], e.what());
            std::printf("%s\tnan\tnan\tnan\n", argv[i]);
        }
        std::fflush(stdout);
    }
    return 0;
}
