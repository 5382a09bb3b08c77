#pragma once
// Synthetic music with known answers for the tempo and key tests: click tracks, drum patterns,
// small "songs" (drums, bass line, chords) and chord progressions with harmonics. Deterministic:
// every random choice comes from a seeded generator.

#include <string>
#include <vector>

namespace orv::test::synth {

// Short signals at a low rate keep the tests quick under the sanitizers while holding many bars.
inline constexpr int kRate = 22050;

// One bar of 4/4 in sixteenth-note steps, one string of 16 characters per instrument: 'x' a hit,
// 'X' an accented hit, '.' nothing. Empty strings are silent parts.
struct Pattern {
    std::string kick, snare, hat, open_hat;
};

struct DrumOptions {
    // Eighth-note swing: the off-beat eighth lands this share of the beat late (1/6 is a 2:1
    // shuffle); sixteenths in between move with it.
    double swing = 0.0;
    // Every fill_every-th bar ends in a snare and tom fill on its last beat (0: no fills).
    int fill_every = 0;
    unsigned seed = 1;
};

// Accented clicks (a short 1.5 kHz tone; the downbeat louder) on every beat.
std::vector<float> click_track(double bpm, double seconds);

// The pattern bar after bar with a little timing and level variation, as a drummer plays it.
std::vector<float> drum_track(const Pattern& pattern, double bpm, double seconds,
                              const DrumOptions& options = {});

// Named patterns used by the tempo set.
Pattern rock_eighths();       // kick 1 and 3, snare 2 and 4, closed hat on every eighth
Pattern rock_sixteenths();    // the same with the hat on every sixteenth
Pattern four_on_the_floor();  // kick every beat, snare 2 and 4, open hat on the off-beats
Pattern breakbeat();          // kick 1 and the "and" of 3, snare 2 and 4, hat eighths
Pattern hip_hop();            // syncopated kick, snare 2 and 4, hat eighths

// The benchmark corpus's kind of music: a white-noise burst on every beat, a 60 Hz thump on every
// bar and a bass note every two beats.
std::vector<float> noise_drums(double bpm, double seconds);

// A song: the drums, a bass line on the chord roots and the chords, in C major (I-V-vi-IV).
struct SongStyle {
    Pattern drums;
    DrumOptions drum_options;
    std::string bass;    // 16 steps: where bass notes start (each lasts to the next)
    std::string chords;  // 16 steps: chord attacks; "pad" style when only step 0 is set
};
std::vector<float> song(const SongStyle& style, double bpm, double seconds);

struct RhythmCase {
    std::string name;
    double bpm;  // the beat a listener taps
    std::vector<float> signal;
};

// The tempo test set: click tracks, drum patterns (eighth and sixteenth hats, four on the floor,
// breakbeats, swing, fills) and songs, 60 to 200 BPM.
std::vector<RhythmCase> rhythm_set();

enum class Scale {
    Major,          // I-IV-V-I
    HarmonicMinor,  // i-iv-V-i: the V is major, its third the raised seventh (G# in A minor)
    NaturalMinor,   // i-iv-v-i: the same seven pitch classes as the relative major
};

// A cadence with every chord a bar long, each note with its harmonics (amplitude 1/k for the k-th
// of six) and a bass note an octave below the chord's root. tonic: pitch class, 0 = C.
std::vector<float> cadence(int tonic, Scale scale, double seconds_per_chord = 1.0);

}  // namespace orv::test::synth
