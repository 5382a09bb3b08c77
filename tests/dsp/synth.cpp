/*
 * Builds test audio by adding synthetic voices into one fixed-length buffer and scaling the sum to
 * a common peak. Generators lay down a noise floor where they use one, turn beats and sixteenth
 * steps into seconds, and add tones, sweeps and filtered noise at those times; normalising comes
 * last because it empties the buffer. Drum timing, levels and noise samples draw from one seeded
 * generator in call order, so adding or moving a draw changes what follows it. Tempos must be
 * positive, since the loops advance by beat or bar length.
 */
#include "synth.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <numbers>
#include <random>
#include <string>

namespace orv::test::synth {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Equal temperament around note 69 = 440 Hz: twelve notes double the frequency, so 57 gives 220 Hz
// and 60 about 261.6 Hz.
double midi_hz(double midi) {
    return 440.0 * std::exp2((midi - 69.0) / 12.0);
}

// A buffer that voices are added into.
class Mix {
  public:
    // The length is fixed here (10 s is 220500 samples); voices that run past it are cut, never
    // extended.
    explicit Mix(double seconds) : x_(static_cast<std::size_t>(seconds * kRate), 0.f) {}

    std::size_t size() const { return x_.size(); }

    // A note: `harmonics` partials of amplitude amp / k, a linear attack, an exponential decay
    // and a 10 ms release at `length` seconds.
    void tone(double t0, double hz, double amp, double attack, double decay, double length,
              int harmonics = 1) {
        for_span(t0, length + 0.01, [&](double t) {
            double v = 0.0;
            // Partials stop at 0.45 of the sample rate (9922.5 Hz), short of the Nyquist limit of
            // 11025 Hz, so high notes lose harmonics instead of folding them back as false
            // pitches.
            for (int k = 1; k <= harmonics && k * hz < 0.45 * kRate; ++k) {
                v += std::sin(kTwoPi * k * hz * t) / k;
            }
            return amp * envelope(t, attack, decay, length) * v;
        });
    }

    // A falling sine (a drum's membrane): hz_end + (hz_start - hz_end) exp(-t / drop).
    void sweep(double t0, double hz_start, double hz_end, double drop, double amp, double decay) {
        double phase = 0.0;
        for_span(t0, 6.0 * decay, [&](double t) {
            // The phase is summed sample by sample because the frequency moves; sin(2 pi f(t) t)
            // would sound a different pitch from f(t). This relies on for_span calling in time
            // order.
            phase += kTwoPi * (hz_end + (hz_start - hz_end) * std::exp(-t / drop)) / kRate;
            return amp * std::exp(-t / decay) * std::sin(phase);
        });
    }

    // White noise through `poles` one-pole high-pass filters at cutoff_hz, decaying.
    void noise(double t0, double amp, double decay, double cutoff_hz, int poles,
               std::mt19937& rng) {
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        const double rc = 1.0 / (kTwoPi * cutoff_hz);
        const double a = rc / (rc + 1.0 / kRate);
        // Filter memory for up to four poles, so `poles` must not exceed 4. With 0 poles the noise
        // stays white, but cutoff_hz must still be nonzero for rc.
        std::array<double, 4> in{}, out{};
        // Six decay times take the level to exp(-6), about 0.25 %, so the cut at the end is hardly
        // a step.
        for_span(t0, 6.0 * decay, [&](double t) {
            double v = u(rng);
            for (int p = 0; p < poles; ++p) {
                const auto i = static_cast<std::size_t>(p);
                // Each pole passes on changes in its input and lets a steady level die away; its
                // output feeds the next pole. At 1500 Hz, a is about 0.70.
                out[i] = a * (out[i] + v - in[i]);
                in[i] = v;
                v = out[i];
            }
            return amp * std::exp(-t / decay) * v;
        });
    }

    // `amp` is the standard deviation, not a peak. The local generator keeps these draws from
    // shifting those of the drums.
    void floor_noise(double amp, unsigned seed) {
        std::mt19937 rng(seed);
        std::normal_distribution<float> n(0.f, static_cast<float>(amp));
        for (float& v : x_) v += n(rng);
    }

    std::vector<float> finish() {
        float peak = 0.f;
        for (float v : x_) peak = std::max(peak, std::abs(v));
        // A silent buffer is left alone, which avoids dividing by zero. Otherwise a peak of 1.8
        // halves every sample, so amplitudes given to voices matter only relative to each other.
        if (peak > 0.f) {
            for (float& v : x_) v *= 0.9f / peak;
        }
        // The samples are moved out, so this must be the last call on a Mix.
        return std::move(x_);
    }

  private:
    // `decay` must be nonzero. An attack of 0 starts at full level, and 5 ms past `length` the
    // release factor is 0.5.
    static double envelope(double t, double attack, double decay, double length) {
        const double rise = attack > 0.0 ? std::min(1.0, t / attack) : 1.0;
        const double release = t > length ? std::max(0.0, 1.0 - (t - length) / 0.01) : 1.0;
        return rise * std::exp(-t / decay) * release;
    }

    // Calls f once per sample with the time since t0, in rising order, and adds the result. Sweep
    // and noise keep state between calls, so the order must not change.
    template <class F>
    void for_span(double t0, double seconds, F&& f) {
        const auto start = static_cast<std::ptrdiff_t>(std::lround(t0 * kRate));
        const auto n = static_cast<std::ptrdiff_t>(seconds * kRate);
        // A voice starting before the buffer is joined part-way: with start = -100 the first call
        // is for i = 100, written to sample 0.
        for (std::ptrdiff_t i = std::max<std::ptrdiff_t>(0, -start); i < n; ++i) {
            const auto at = static_cast<std::size_t>(start + i);
            if (at >= x_.size()) break;
            x_[at] += static_cast<float>(f(static_cast<double>(i) / kRate));
        }
    }

    std::vector<float> x_;
};

// Where step s (0..15) of a bar falls, in beats from the bar's start, with eighth-note swing.
double step_beats(int s, double swing) {
    const int beat = s / 4, sub = s % 4;
    const double off = 0.5 + swing;  // the off-beat eighth
    const double at[4] = {0.0, off / 2.0, off, off + (1.0 - off) / 2.0};
    return beat + at[sub];
}

// Zero means no hit, and callers test the result directly as a condition.
double hit_level(char c) {
    return c == 'X' ? 1.25 : c == 'x' ? 1.0 : 0.0;
}

void kick(Mix& m, double t, double v, std::mt19937& rng) {
    m.sweep(t, 130.0, 50.0, 0.03, 0.8 * v, 0.16);
    m.noise(t, 0.25 * v, 0.002, 1500.0, 1, rng);  // the beater
}

void snare(Mix& m, double t, double v, std::mt19937& rng) {
    m.sweep(t, 230.0, 185.0, 0.02, 0.35 * v, 0.05);
    m.noise(t, 0.45 * v, 0.09, 800.0, 1, rng);
}

void hat(Mix& m, double t, double v, bool open, std::mt19937& rng) {
    m.noise(t, 0.3 * v, open ? 0.18 : 0.03, 3000.0, 2, rng);
}

void tom(Mix& m, double t, double hz, double v) {
    m.sweep(t, 1.4 * hz, hz, 0.04, 0.6 * v, 0.15);
}

void add_drums(Mix& m, const Pattern& p, double bpm, const DrumOptions& o) {
    std::mt19937 rng(o.seed);
    std::uniform_real_distribution<double> jitter(-0.004, 0.004);
    std::uniform_real_distribution<double> level(0.9, 1.1);
    const double beat = 60.0 / bpm;
    const double bar = 4.0 * beat;
    const double seconds = static_cast<double>(m.size()) / kRate;
    // An empty part reads as rests; any other part is indexed without a check and needs all 16
    // characters.
    const auto at = [](const std::string& s, int i) {
        return s.empty() ? '.' : s[static_cast<std::size_t>(i)];
    };
    for (int b = 0; b * bar < seconds; ++b) {
        // With fill_every = 4, bars 3, 7, 11 (counted from 0) get the fill. Testing for 0 first
        // avoids a modulo by zero.
        const bool fill = o.fill_every > 0 && b % o.fill_every == o.fill_every - 1;
        for (int s = 0; s < 16; ++s) {
            // One jitter value serves all instruments of a step, so they stay together. The 50 ms
            // lead-in exceeds the 4 ms jitter, so the first hit cannot fall before the buffer.
            const double t = 0.05 + b * bar + step_beats(s, o.swing) * beat + jitter(rng);
            if (fill && s >= 12) {
                // Two snares and two toms on the last beat's sixteenths, then a crash-like hat.
                if (s < 14) snare(m, t, (s == 12 ? 0.9 : 0.7) * level(rng), rng);
                if (s >= 14) tom(m, t, s == 14 ? 140.0 : 100.0, level(rng));
                // The pattern's own hits are skipped on these four steps, so the fill replaces
                // them.
                continue;
            }
            if (const double v = hit_level(at(p.kick, s))) kick(m, t, v * level(rng), rng);
            if (const double v = hit_level(at(p.snare, s))) snare(m, t, v * level(rng), rng);
            if (const double v = hit_level(at(p.hat, s))) hat(m, t, v * level(rng), false, rng);
            if (const double v = hit_level(at(p.open_hat, s))) {
                hat(m, t, v * level(rng), true, rng);
            }
        }
    }
}

}  // namespace

std::vector<float> click_track(double bpm, double seconds) {
    Mix m(seconds);
    m.floor_noise(0.002, 11);
    const double beat = 60.0 / bpm;
    // Clicks sit at exactly 0.1 s plus whole beats, without jitter; the beat position test depends
    // on that offset.
    for (int b = 0; 0.1 + b * beat < seconds; ++b) {
        m.tone(0.1 + b * beat, 1500.0, b % 4 == 0 ? 0.8 : 0.5, 0.0, 0.01, 0.05);
    }
    return m.finish();
}

std::vector<float> drum_track(const Pattern& pattern, double bpm, double seconds,
                              const DrumOptions& options) {
    Mix m(seconds);
    // The offset gives the floor a different random sequence from the hits, which use options.seed
    // itself.
    m.floor_noise(0.001, options.seed + 100);
    add_drums(m, pattern, bpm, options);
    return m.finish();
}

std::vector<float> noise_drums(double bpm, double seconds) {
    Mix m(seconds);
    std::mt19937 rng(41);
    const double beat = 60.0 / bpm;
    for (int b = 0; 0.05 + b * beat < seconds; ++b) {
        const double t = 0.05 + b * beat;
        // Zero poles leave the burst white; the cutoff of 1.0 just keeps the filter constant
        // finite.
        m.noise(t, 0.6, 1.0 / 30.0, 1.0, 0, rng);
        if (b % 4 == 0) m.tone(t, 60.0, 0.4, 0.0, 1.0 / 12.0, 0.5);
        // The bass alternates between 55 Hz on beat 1 and 82.5 Hz on beat 3, each held for 95 % of
        // two beats.
        if (b % 2 == 0) m.tone(t, b % 4 ? 82.5 : 55.0, 0.35, 0.005, 1.0 / 3.0, 2 * beat * 0.95);
    }
    return m.finish();
}

Pattern rock_eighths() {
    return {"X.......x.......", "....X.......X...", "x.x.x.x.x.x.x.x.", ""};
}

Pattern rock_sixteenths() {
    return {"X.......x.x.....", "....X.......X...", "xxxxxxxxxxxxxxxx", ""};
}

Pattern four_on_the_floor() {
    return {"X...x...x...x...", "....x.......x...", "x...x...x...x...", "..x...x...x...x."};
}

Pattern breakbeat() {
    return {"X.........x.....", "....X.......X...", "x.x.x.x.x.x.x.x.", ""};
}

Pattern hip_hop() {
    return {"X......x..x.....", "....X.......X...", "x.x.x.x.x.x.x.x.", ""};
}

// The bass and chord strings are indexed directly, so both need 16 characters; unlike drum parts,
// they cannot be empty.
std::vector<float> song(const SongStyle& style, double bpm, double seconds) {
    Mix m(seconds);
    m.floor_noise(0.001, style.drum_options.seed + 200);
    add_drums(m, style.drums, bpm, style.drum_options);
    // I-V-vi-IV in C, a chord a bar; the bass plays the roots two octaves down.
    const double chords[4][3] = {{60, 64, 67}, {59, 62, 67}, {57, 60, 64}, {57, 60, 65}};
    const double roots[4] = {36, 43, 45, 41};
    const double beat = 60.0 / bpm;
    const double bar = 4.0 * beat;
    // No 'x' after step 0 means one held chord a bar; a later 'x' selects short stabs.
    const bool pad = style.chords.find('x', 1) == std::string::npos;
    for (int b = 0; b * bar < seconds; ++b) {
        const double start = 0.05 + b * bar;
        const int c = b % 4;
        for (int s = 0; s < 16; ++s) {
            const double t = start + step_beats(s, style.drum_options.swing) * beat;
            if (style.bass[static_cast<std::size_t>(s)] != '.') {
                // A note lasts until the next one or the bar line. In "x.x." at 120 BPM that is
                // two steps, 0.25 s, shortened to 0.225 s so that repeated notes separate.
                int next = s + 1;
                while (next < 16 && style.bass[static_cast<std::size_t>(next)] == '.') ++next;
                const double length = (next - s) * beat / 4.0 * 0.9;
                m.tone(t, midi_hz(roots[c]), 0.35, 0.01, 2.0 * length, length, 3);
            }
            if (style.chords[static_cast<std::size_t>(s)] != '.') {
                for (double note : chords[c]) {
                    if (pad) {
                        m.tone(t, midi_hz(note), 0.06, 0.08, 3.0 * bar, bar * 0.95, 3);
                    } else {
                        m.tone(t, midi_hz(note), 0.08, 0.004, 0.12, 0.25, 3);
                    }
                }
            }
        }
    }
    return m.finish();
}

// Yields 49 cases. The tempo test wants 95 % of them read exactly, so at most two may miss, and
// adding cases shifts that allowance.
std::vector<RhythmCase> rhythm_set() {
    std::vector<RhythmCase> set;
    const auto seconds = [](double bpm) { return bpm < 80.0 ? 12.0 : 10.0; };
    // Raised before each drum track and song, so inserting a case gives those after it new seeds
    // and different signals.
    unsigned seed = 1;
    const auto add = [&](std::string name, double bpm, std::vector<float> x) {
        char label[64];
        std::snprintf(label, sizeof label, "%s %.0f", name.c_str(), bpm);
        set.push_back({label, bpm, std::move(x)});
    };
    for (double bpm : {60.0, 75.0, 90.0, 110.0, 130.0, 150.0, 174.0, 200.0}) {
        add("click", bpm, click_track(bpm, seconds(bpm)));
    }
    const auto drums = [&](const char* name, const Pattern& p, std::initializer_list<double> bpms,
                           double swing = 0.0, int fill_every = 0) {
        for (double bpm : bpms) {
            add(name, bpm, drum_track(p, bpm, seconds(bpm), {swing, fill_every, ++seed}));
        }
    };
    drums("rock 8ths", rock_eighths(), {60.0, 80.0, 96.0, 120.0, 140.0, 160.0, 184.0});
    drums("rock 16ths", rock_sixteenths(), {64.0, 76.0, 88.0, 100.0, 112.0});
    drums("four on the floor", four_on_the_floor(), {100.0, 118.0, 124.0, 128.0, 136.0});
    drums("shuffle", rock_eighths(), {70.0, 92.0, 110.0, 132.0, 150.0}, 1.0 / 6.0);
    drums("rock with fills", rock_eighths(), {86.0, 104.0, 126.0, 168.0}, 0.0, 4);
    drums("breakbeat", breakbeat(), {165.0, 174.0, 180.0});
    drums("hip hop", hip_hop(), {85.0, 94.0});
    for (double bpm : {90.0, 120.0, 150.0}) add("noise drums", bpm, noise_drums(bpm, seconds(bpm)));

    // `style` is taken by value so that each tempo can overwrite its seed.
    const auto songs = [&](const char* name, SongStyle style, std::initializer_list<double> bpms) {
        for (double bpm : bpms) {
            style.drum_options.seed = ++seed;
            add(name, bpm, song(style, bpm, seconds(bpm)));
        }
    };
    songs("ballad", {rock_eighths(), {}, "x.......x.......", "x..............."}, {72.0});
    songs("rock song", {rock_eighths(), {}, "x.x.x.x.x.x.x.x.", "x.......x......."}, {104.0});
    songs("house song", {four_on_the_floor(), {}, "..x...x...x...x.", "......x.......x."}, {124.0});
    songs("punk song", {rock_eighths(), {}, "x.x.x.x.x.x.x.x.", "x...x...x...x..."}, {168.0});
    songs("breakbeat song", {breakbeat(), {}, "x.........x.....", "x..............."}, {174.0});
    songs("shuffle song", {rock_eighths(), {1.0 / 6.0}, "x...x...x...x...", "....x.......x..."},
          {120.0});
    songs("hip hop song", {hip_hop(), {}, "x......x..x.....", "x..............."}, {90.0});
    return set;
}

std::vector<float> cadence(int tonic, Scale scale, double seconds_per_chord) {
    // Chord tones in semitones above the tonic.
    const int chords[3][4][3] = {
        {{0, 4, 7}, {5, 9, 12}, {7, 11, 14}, {0, 4, 7}},
        {{0, 3, 7}, {5, 8, 12}, {7, 11, 14}, {0, 3, 7}},
        {{0, 3, 7}, {5, 8, 12}, {7, 10, 14}, {0, 3, 7}},
    };
    // The enum value is the row index, so the order of Scale and of this table must match. The two
    // minor rows differ only in the third of the fifth chord, 11 against 10.
    const auto& chord = chords[static_cast<int>(scale)];
    Mix m(4.0 * seconds_per_chord);
    // The tonic between F#3 and F4, so every key sits in the same register.
    const int root = 60 + tonic - (tonic >= 6 ? 12 : 0);
    for (int c = 0; c < 4; ++c) {
        const double t = c * seconds_per_chord;
        // At one second a chord, the note and its 10 ms release end at 0.98 s, before the next
        // chord starts.
        const double length = seconds_per_chord * 0.97;
        for (int interval : chord[c]) {
            m.tone(t, midi_hz(root + interval), 0.15, 0.01, 2.0, length, 6);
        }
        m.tone(t, midi_hz(root - 12 + chord[c][0]), 0.2, 0.01, 2.0, length, 6);
    }
    return m.finish();
}

}  // namespace orv::test::synth
