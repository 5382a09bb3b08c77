// Decodes one file and computes every measure of it, printing wall times and peak memory on one
// line for run.sh to collect. With --breakdown the measures run one after another, each timed.
#include <sys/resource.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "audio/decode.h"
#include "dsp/dsp.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// CPU time of this thread: steadier than wall time on a shared, busy machine.
double thread_cpu_s() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double peak_rss_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [--breakdown]\n", argv[0]);
        return 2;
    }
    const bool breakdown = argc > 2 && std::strcmp(argv[2], "--breakdown") == 0;
    try {
        using clock = std::chrono::steady_clock;
        const auto start = clock::now();
        const auto audio = orv::audio::decode_file(argv[1]);
        const double decode_s = seconds_since(start);
        const std::span<const float> x(audio.samples);
        if (breakdown) {
            // name=wall/cpu seconds per step, one after another on this thread.
            std::string report = "decode=" + std::to_string(decode_s);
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
            std::optional<int> key;
            step("frames", [&] { frames = orv::dsp::analyze_frames(x, audio.sample_rate); });
            step("tempo", [&] {
                tempo =
                    orv::dsp::beat_track_tempo(frames.features.onset_envelope, audio.sample_rate);
            });
            step("chroma", [&] { key = orv::dsp::estimate_key(x, audio.sample_rate); });
            step("levels", [&] { orv::dsp::crest(x, orv::dsp::peak(x)); });
            std::printf("%s tempo=%.1f key=%s\n", report.c_str(), tempo,
                        key ? orv::dsp::kPitchClasses[static_cast<std::size_t>(*key)] : "-");
            return 0;
        }
        const auto t = clock::now();
        const auto m = orv::dsp::measure_signal(x, audio.sample_rate);
        const double measures_s = seconds_since(t);
        std::printf(
            "total_s=%.3f decode_s=%.3f measures_s=%.3f maxrss_mb=%.0f samples=%zu "
            "rate=%d tempo=%.1f key=%s centroid=%.0f\n",
            seconds_since(start), decode_s, measures_s, peak_rss_mb(), x.size(), audio.sample_rate,
            m.tempo_bpm, m.key ? orv::dsp::kPitchClasses[static_cast<std::size_t>(*m.key)] : "-",
            m.frames.features.mean_centroid_hz);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
