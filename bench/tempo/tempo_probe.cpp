// Prints, for each audio file named, the tempo the analysis stage would report (decoding, the
// frame pass and the tempo step, by the same calls as pipeline/analyze.cpp) and the periodicity
// evidence behind it: one tab-separated line per file, "file tempo clarity evidence". A file that
// cannot be read gets "nan" fields and the run goes on.
//
// ORV_TEMPO_ENVELOPES=DIR keeps each file's onset envelopes there (keyed by its path, size and
// modification time) and reads them back on later runs, so trying a change to the tempo step over
// the whole set does not decode it again. Empty DIR when the frame pass changes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "audio/decode.h"
#include "dsp/dsp.h"
#include "dsp/tempo_steps.h"

namespace {

orv::dsp::TempoEstimate tempo_of(const std::vector<float>& onset, const std::vector<float>& low,
                                 int sr) {
    try {
        return orv::dsp::estimate_beat_tempo(onset, sr, low);
    } catch (const std::exception&) {
        const auto per_frame = orv::dsp::framewise_tempo(onset, sr);
        return {per_frame.empty() ? 0.0 : per_frame.front(), 0.0};
    }
}

struct Envelopes {
    int sample_rate = 0;
    std::vector<float> onset, low;
};

std::string cache_name(const char* file) {
    namespace fs = std::filesystem;
    const auto size = fs::file_size(file);
    const auto mtime = fs::last_write_time(file).time_since_epoch().count();
    const auto key = std::hash<std::string>{}(std::string(file) + "|" + std::to_string(size) + "|" +
                                              std::to_string(mtime));
    return std::to_string(key) + ".env";
}

void put_floats(std::ofstream& out, const std::vector<float>& v) {
    const std::uint64_t n = v.size();
    out.write(reinterpret_cast<const char*>(&n), sizeof n);
    out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(n * 4));
}

bool get_floats(std::ifstream& in, std::vector<float>& v) {
    std::uint64_t n = 0;
    if (!in.read(reinterpret_cast<char*>(&n), sizeof n) || n > (1u << 28)) return false;
    v.resize(n);
    return static_cast<bool>(
        in.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(n * 4)));
}

Envelopes envelopes_of(const char* file) {
    const char* dir = std::getenv("ORV_TEMPO_ENVELOPES");
    std::string path;
    if (dir && *dir) {
        path = std::string(dir) + "/" + cache_name(file);
        std::ifstream in(path, std::ios::binary);
        Envelopes e;
        if (in && in.read(reinterpret_cast<char*>(&e.sample_rate), sizeof e.sample_rate) &&
            get_floats(in, e.onset) && get_floats(in, e.low)) {
            return e;
        }
    }
    const auto audio = orv::audio::decode_file(file);
    const orv::dsp::FrameAnalysis frames = orv::dsp::analyze_frames(
        audio.samples, audio.sample_rate, orv::dsp::kMaxSpectrogramColumns);
    Envelopes e{audio.sample_rate, frames.features.onset_envelope,
                frames.features.low_onset_envelope};
    if (!path.empty()) {
        std::ofstream out(path + ".part", std::ios::binary);
        out.write(reinterpret_cast<const char*>(&e.sample_rate), sizeof e.sample_rate);
        put_floats(out, e.onset);
        put_floats(out, e.low);
        out.close();
        if (out) std::filesystem::rename(path + ".part", path);
    }
    return e;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        try {
            const Envelopes e = envelopes_of(argv[i]);
            const int sr = e.sample_rate;
            const orv::dsp::TempoEstimate t = tempo_of(e.onset, e.low, sr);
            std::printf("%s\t%.2f\t%.3f\t%.3f\t%.3f", argv[i], t.bpm,
                        orv::dsp::pulse_clarity(e.onset, sr), orv::dsp::pulse_evidence(e.onset, sr),
                        t.confidence);
            if (std::getenv("ORV_TEMPO_SUPPORT") && t.bpm > 0.0) {
                // What the confidence could rest on, for trying other ways to combine it: the
                // estimator's steps again, on the same envelopes. Columns after the confidence:
                // the support (clarity, family, salience, off_beat, alternation, octaves); the
                // level's off_hits, off_accent, quarter_hits, explained; the grid at the level
                // (explained, accent, division, score), the scores at twice and half of it, their
                // explained shares and off_hits at half; the first tempo; the pulse (clarity,
                // evidence, z). bench/tempo/fit_confidence.py fits the model on them.
                namespace ts = orv::dsp::tempo_steps;
                const auto env = ts::gated(e.onset);
                const auto first = ts::first_tempo(e.onset, sr);
                ts::BeatMemo memo(env, sr);
                const double level = first ? ts::metrical_level(memo, e.low, *first) : t.bpm;
                const auto& beats = memo.at(level);
                const auto s = ts::tempo_support(env, sr, beats, t.bpm);
                const ts::Level l = ts::level_at(memo, e.low, level);
                const ts::GridFit g = ts::grid_fit(memo, memo.peaks(), level);
                const ts::GridFit g2 = ts::grid_fit(memo, memo.peaks(), 2.0 * level);
                const ts::GridFit gh = ts::grid_fit(memo, memo.peaks(), 0.5 * level);
                const ts::Level lh = ts::level_at(memo, e.low, 0.5 * level);
                const auto ac = ts::mean_autocorrelation(env, sr);
                const ts::Pulse pu = ts::pulse_of(env, ac, sr, true);
                std::printf("\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.4f", s.clarity, s.family, s.salience,
                            s.off_beat, s.alternation, s.octaves);
                std::printf("\t%.3f\t%.3f\t%.3f\t%.3f", l.off_hits, l.off_accent, l.quarter_hits,
                            l.explained);
                std::printf("\t%.3f\t%.3f\t%d\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f", g.explained,
                            g.accent, g.division, g.score, g2.score, gh.score, g2.explained,
                            gh.explained, lh.off_hits);
                std::printf("\t%.3f\t%.3f\t%.3f\t%.2f", first ? *first : 0.0, pu.clarity,
                            pu.evidence, pu.z);
            }
            std::printf("\n");
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", argv[i], e.what());
            std::printf("%s\tnan\tnan\tnan\tnan\n", argv[i]);
        }
        std::fflush(stdout);
    }
    return 0;
}
