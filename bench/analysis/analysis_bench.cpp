// Decodes one file and computes every measure of it with the calls the analysis stage makes
// (pipeline/analyze.cpp: the key on a second thread beside the STFT pass, then tempo and levels),
// printing wall times and peak memory on one line for run.sh to collect. With --breakdown the
// measures run one after another on this thread, each timed (wall/CPU seconds).
#include <sys/resource.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <future>
#include <string>

#include "audio/decode.h"
#include "dsp/dsp.h"

namespace {

// steady_clock cannot be set back, so an adjustment of the system time during a run cannot distort
// the difference.
double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// CPU time of this thread: steadier than wall time on a shared, busy machine.
double thread_cpu_s() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// ru_maxrss is the high-water mark of the whole process and never falls, so the figure covers
// decoding as well as the measures, whichever needed more memory.
double peak_rss_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

struct Measures {
    double tempo = 0, centroid = 0;
    orv::dsp::KeyEstimate key;
};

// The beat tracker may throw; the first value of the framewise tempo then stands in, or 0 when
// that list is empty. Both callers therefore get a number, and printing goes on without a case of
// its own for a failed tempo.
double tempo_of(const orv::dsp::FrameFeatures& f, int sr) {
    try {
        return orv::dsp::beat_track_tempo(f.onset_envelope, sr, f.low_onset_envelope);
    } catch (const std::exception&) {
        const auto per_frame = orv::dsp::framewise_tempo(f.onset_envelope, sr);
        return per_frame.empty() ? 0.0 : per_frame.front();
    }
}

Measures measure(std::span<const float> x, int sr) {
    // The lambda copies the span, not the samples, so the caller must keep them alive. If the
    // frame pass below throws, the future's destructor waits for the thread, which thus cannot
    // outlive the samples during unwinding.
    auto key = std::async(std::launch::async, [x, sr] { return orv::dsp::analyze_key(x, sr); });
    Measures m;
    const orv::dsp::FrameAnalysis frames =
        orv::dsp::analyze_frames(x, sr, orv::dsp::kMaxSpectrogramColumns);
    m.tempo = tempo_of(frames.features, sr);
    m.centroid = frames.features.mean_centroid_hz;
    // crest takes the peak as an argument, so it is found first. The level results are dropped:
    // these calls are here for the time they take.
    const double peak = orv::dsp::peak(x);
    (void)orv::dsp::crest(x, peak);
    (void)orv::dsp::avg_rms_db(frames.features.rms);
    // get() waits for the key thread and rethrows what it threw. The measured time is thus about
    // the longer of the two paths, not their sum.
    m.key = key.get();
    return m;
}

// strongest is an optional index into kPitchClasses; when it is empty the field prints as "-",
// which keeps the output line complete.
std::string key_text(const orv::dsp::KeyEstimate& k) {
    if (!k.strongest) return "-";
    return std::string(orv::dsp::kPitchClasses[static_cast<std::size_t>(*k.strongest)]) + "/" +
           k.name();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [--breakdown]\n", argv[0]);
        return 2;
    }
    // The flag counts only as the second argument; anything else there is ignored and the normal
    // run follows.
    const bool breakdown = argc > 2 && std::strcmp(argv[2], "--breakdown") == 0;
    try {
        using clock = std::chrono::steady_clock;
        const auto start = clock::now();
        const auto audio = orv::audio::decode_file(argv[1]);
        const double decode_s = seconds_since(start);
        // x is a view into audio.samples, so audio has to stay in scope for as long as any measure
        // runs.
        const std::span<const float> x(audio.samples);
        const int sr = audio.sample_rate;
        if (breakdown) {
            std::string report = "decode=" + std::to_string(decode_s);
            // Each step appends " name=wall/cpu" to the report. The CPU clock is this thread's
            // alone: work that a step hands to other threads shows up in the wall figure but not
            // in the CPU one.
            auto step = [&](const char* name, auto&& f) {
                const auto t = clock::now();
                const double c = thread_cpu_s();
                f();
                char text[96];
                std::snprintf(text, sizeof text, " %s=%.3f/%.3f", name, seconds_since(t),
                              thread_cpu_s() - c);
                report += text;
            };
            orv::dsp::FrameAnalysis frames;
            double tempo = 0;
            orv::dsp::KeyEstimate key;
            step("frames", [&] {
                frames = orv::dsp::analyze_frames(x, sr, orv::dsp::kMaxSpectrogramColumns);
            });
            // Tempo reads the envelopes that the frames step has just stored, so these two must
            // stay in this order.
            step("tempo", [&] { tempo = tempo_of(frames.features, sr); });
            step("chroma", [&] { key = orv::dsp::analyze_key(x, sr); });
            step("levels", [&] { orv::dsp::crest(x, orv::dsp::peak(x)); });
            std::printf("%s tempo=%.1f key=%s\n", report.c_str(), tempo, key_text(key).c_str());
            return 0;
        }
        const auto t = clock::now();
        const Measures m = measure(x, sr);
        const double measures_s = seconds_since(t);
        std::printf(
            "total_s=%.3f decode_s=%.3f measures_s=%.3f maxrss_mb=%.0f samples=%zu "
            "rate=%d tempo=%.1f key=%s centroid=%.0f\n",
            seconds_since(start), decode_s, measures_s, peak_rss_mb(), x.size(), sr, m.tempo,
            key_text(m.key).c_str(), m.centroid);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
