#pragma once
// Tempo from the onset-strength envelopes (FrameFeatures::onset_envelope, low_onset_envelope).
// Pure functions; safe on any thread. Frames are kHopSamples apart at sample_rate.
//
// The method, one file per step (tempo_steps.h names them):
// 1. Periodicity and the pulse gate: the autocorrelation of the envelope over kTempoWindowSeconds
//    windows, averaged; its peak in the tempo range is the pulse clarity (Lartillot et al., ISMIR
//    2008), set against the clarity of the same frames shuffled in blocks (surrogate data, Theiler
//    et al., Physica D 58, 1992). Without a clear pulse (silence, steady tones, noise): no tempo.
// 2. The first tempo: each lag scored by the autocorrelation at it and at twice it, weighted by a
//    log-normal prior around kPriorCentreBpm (after Davies & Plumbley, IEEE TASLP 15(3), 2007).
// 3. The metrical level: the first tempo moves by 3:2 where the beats at 3/2 or 2/3 of it, as a
//    grid, explain the clip's onsets clearly better (Percival & Tzanetakis, IEEE/ACM TASLP 22(12),
//    2014, score tempo candidates by pulse trains in the same spirit), and by 3 in compound metre
//    or a waltz read at its bar, judged by the same grids; then it is doubled or halved from how
//    the points between its beats are filled in the low bands and the full band (after Klapuri,
//    Eronen & Astola, IEEE TASLP 14(1), 2006), where a grid explains the onsets at all.
// 4. Beats at that level by dynamic programming (Ellis, J. New Music Research 36(1), 2007); the
//    tempo is 60 s over their mean interval.
// How well this reads rendered and recorded music, beside independent estimators, is measured by
// bench/tempo/run.sh (figures in its output and in the README's benchmark table).
//
// Sizes derived from the sample rate are bounded: the autocorrelation window holds at most
// kTempoWindowSeconds of frames at kMaxFrameRateHz, and beat tracking needs no more than the
// envelope's own length, so a header claiming 2^31 - 1 Hz cannot ask for gigabytes.

#include <cstddef>
#include <span>
#include <vector>

namespace orv::dsp {

// Tempo prior: log-normal around kPriorCentreBpm with a standard deviation of kPriorOctaves
// octaves. 120 BPM is the most common tempo of popular music; one octave lets 60 and 240 BPM
// through at a weight of exp(-1/2).
inline constexpr double kPriorCentreBpm = 120.0;
inline constexpr double kPriorOctaves = 1.0;
// A tempo is between these, BPM; anything else is rhythm within the beat or phrases across bars,
// and is not reported as a tempo.
inline constexpr double kMinTempoBpm = 30.0;
inline constexpr double kMaxTempoBpm = 300.0;
// Autocorrelation windows: several bars of any usual tempo, so the period repeats many times.
inline constexpr double kTempoWindowSeconds = 8.0;
// Onset strengths below this (a mean rise in decibels over the mel bands) count as none in the
// periodicity measures: a steady tone's frames differ by rounding alone, a hundredth of a decibel,
// in a pattern that repeats with the tone's phase against the hop and would read as a pulse.
// Any audible onset rises far more (synthetic hits: 10 to 35).
inline constexpr float kMinOnsetDb = 0.1f;
// Pulse clarity at which a signal surely has a beat, whatever the evidence (the shuffles are then
// skipped): white, pink, brown and blue noise of 3 to 120 s read 0.05 to 0.17 at 22 to 48 kHz and
// up to 0.42 at 8 to 16 kHz, drums 0.5 and up.
inline constexpr double kSurePulseClarity = 0.45;
// Pulse evidence from which a signal has a beat, and the deviations above the shuffled baseline
// it needs as well. Measured on 96 noises (4 colours, 3 to 30 s, 8 to 48 kHz): evidence 0.9 to
// 2.19, deviations up to 6.5 (pink noise at 8 kHz); music rendered from MIDI (drums or none) and
// recorded game music: evidence 2.2 and up, deviations 7.4 and up, but one 7-second jingle whose
// beat slows throughout (0.59).
inline constexpr double kMinPulseEvidence = 1.5;
inline constexpr double kMinPulseZ = 7.0;
// The weighted share of half-way points carrying a drum at which the faster level is the beat
// (step 3). Measured on rendered music: 0.5 to 0.88 where the slower level is the notated beat
// (hip hop, reggae, funk, dembow), so doubling waits for all but certain evidence.
inline constexpr double kLevelShare = 0.9;
// Beat-tracker tightness: how strongly beat spacing is held to the estimated period (Ellis).
inline constexpr double kBeatTightness = 100.0;
// The frame rate (sample rate / kHopSamples) that bounds the autocorrelation window: 1500 frames
// a second is 768 kHz audio; at higher rates the window covers less than kTempoWindowSeconds.
inline constexpr double kMaxFrameRateHz = 1500.0;

// The pulse clarity of the envelope (step 1), 0 to 1: 0 when it holds no onset.
// Throws std::invalid_argument on sample_rate <= 0.
double pulse_clarity(std::span<const float> onset_envelope, int sample_rate);

// The pulse evidence of the envelope (step 1): its clarity over the mean clarity of the same
// frames in shuffled orders; about 1 without a beat, 0 when it holds no onset.
// Throws std::invalid_argument on sample_rate <= 0.
double pulse_evidence(std::span<const float> onset_envelope, int sample_rate);

// The prior-weighted autocorrelation tempo of the whole envelope (steps 1 and 2), BPM, refined by
// parabolic interpolation; 0 when the envelope has no beat. Not yet at the right metrical level.
// Throws std::invalid_argument on sample_rate <= 0.
double estimate_tempo(std::span<const float> onset_envelope, int sample_rate);

// Beat positions (frame indices, increasing) tracked at the given tempo by dynamic programming:
// the envelope (scaled by its standard deviation) is smoothed by a Gaussian the width of a beat,
// each frame's best predecessor lies 0.5 to 2 periods back with a log-squared penalty
// (kBeatTightness) for deviating from the period, and the path is traced back from the last strong
// frame. Weak beats at both ends are trimmed. Empty when the envelope holds no onset or the tempo
// is outside kMinTempoBpm..kMaxTempoBpm.
std::vector<std::size_t> track_beats(std::span<const float> onset_envelope, int sample_rate,
                                     double tempo_bpm);

// A tempo and how firmly the envelope supports it.
struct TempoEstimate {
    double bpm = 0.0;         // 0: no beat
    double confidence = 0.0;  // 0 to 1; 0 without a beat
};

// The tempo in BPM (steps 1 to 4); intervals more than 25 % from the median interval are left
// out of the mean. low_onset_envelope (same length, or empty) serves the choice of level; without
// it the full-band envelope stands in, which reads hi-hat eighths as beats more often.
// Returns 0 for a signal without a beat (silence, noise, a steady tone), when fewer than two beats
// are found, and when the result falls outside kMinTempoBpm..kMaxTempoBpm.
// Throws std::invalid_argument on sample_rate <= 0 or envelopes of different lengths.
double beat_track_tempo(std::span<const float> onset_envelope, int sample_rate,
                        std::span<const float> low_onset_envelope = {});

// The tempo of beat_track_tempo with its confidence: roughly the chance that it is the beat rather
// than a metrical level or a 3:2 off it, from how the onsets fall on and between its beats at its
// distance from the prior's centre, and how its period stands above the periods 3:2 from it
// (bench/tempo/run.sh reports how well it separates right readings from wrong). Same throws as
// beat_track_tempo.
TempoEstimate estimate_beat_tempo(std::span<const float> onset_envelope, int sample_rate,
                                  std::span<const float> low_onset_envelope = {});

// One tempo estimate per frame, BPM: the prior-weighted autocorrelation of the Hann-windowed
// kTempoWindowSeconds window centred on that frame (the envelope zero-padded at its ends). A
// window whose clarity is below kSurePulseClarity gives 0 (a shuffled baseline per frame would
// cost too much for what is a fallback). Empty input gives an empty result.
// Throws std::invalid_argument on sample_rate <= 0.
std::vector<double> framewise_tempo(std::span<const float> onset_envelope, int sample_rate);

}  // namespace orv::dsp
