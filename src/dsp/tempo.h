#pragma once
// Tempo from the onset-strength envelopes (FrameFeatures::onset_envelope, low_onset_envelope).
// Pure functions; safe on any thread. Frames are kHopSamples apart at sample_rate.
//
// The method, step by step:
// 1. Periodicity: the autocorrelation of the envelope (rises below kMinOnsetDb dropped, mean
//    removed) over kTempoWindowSeconds windows, averaged; its largest value in the tempo range is
//    the pulse clarity (after Lartillot et al., "Multi-feature modeling of pulse clarity", ISMIR
//    2008). Clarity alone cannot tell music without drums (strings, 0.1 to 0.2) from noise (0.05
//    to 0.42, the shorter and the lower the sample rate, the higher), so it is set against a
//    baseline that has the same onsets and no order in time: the clarity of the envelope with its
//    frames shuffled in blocks one analysis window long, over several orders (the surrogate-data
//    test of Theiler et al., "Testing for nonlinearity in time series: the method of surrogate
//    data", Physica D 58, 1992). The ratio of the clarity to their mean is the pulse evidence; how
//    many of their standard deviations it stands above that mean tells a chance reading of a few
//    long frames from a pulse. A signal has a beat when its clarity reaches kSurePulseClarity, or
//    its evidence kMinPulseEvidence with the clarity kMinPulseZ deviations above the baseline;
//    otherwise (silence, steady tones, noise) it has no tempo: 0. Nothing here depends on drums.
// 2. A first tempo: each lag scored by the mean of the taper-corrected autocorrelation at that lag
//    and at twice it, weighted by a log-normal prior around kPriorCentreBpm. A beat repeats in
//    twos (the half bar, the bar) where the eighth notes between beats need not: the two-term comb
//    keeps the busy hi-hats and off-beat bass of syncopated grooves from reading as the beat (after
//    the comb over autocorrelation multiples of Davies & Plumbley, "Context-dependent beat tracking
//    of musical audio", IEEE TASLP 15(3), 2007).
// 3. The metrical level, from how the points between the beats tracked at the first tempo S are
//    filled. Klapuri, Eronen & Astola ("Analysis of the meter of acoustic musical signals", IEEE
//    TASLP 14(1), 2006) take the beat from accents in several bands and its relation to the
//    faster tatum; Percival & Tzanetakis ("Streamlined tempo estimation based on autocorrelation
//    and cross-correlation with pulses", IEEE/ACM TASLP 22(12), 2014) score a tempo by the onsets
//    its beats fall on. Three measures: the share of half-way points whose onset in the low bands
//    (kick and snare; the full band when the low bands are silent, as for clicks) reaches half
//    the median onset at the beats; the full band's mean onset half-way over that at the beats;
//    the share of quarter points (a quarter and three quarters of the way) holding a full-band
//    onset of a quarter of that median (hi-hats). 2 S is the beat
//    - when the half-way share times prior(2 S) / prior(S) reaches kLevelShare: a snare on every
//      off-beat, where syncopated kicks and off-beat bass notes leave many half-way points empty;
//    - or, up to 185 BPM, when both the half-way and the quarter shares reach 0.45: drums on many
//      off-beats and every beat divided in four are eighth notes of the faster level (drum and
//      bass, breakbeats, fast rock); above that a beat divided in four is the sixteenth-note groove
//      of much recorded music at 93 to 105;
//    - or, up to 208 BPM, when the half-way share reaches 0.95 and the off-beats are as strong as
//      the beats or the quarter share reaches 0.95 as well: an even pulse (clicks), whose every
//      other note is a beat.
//    S / 2 is the beat when S's half-way points are empty in both bands and the low bands sound
//    on every other beat of S only (the eighth notes of a ballad or slow rock at S).
// 4. Beats at that level by dynamic programming (Ellis, "Beat Tracking by Dynamic Programming",
//    J. New Music Research 36(1), 2007); the tempo is 60 s over their mean interval.
//
// Measured on music rendered from MIDI with sampled instruments and on recorded game music, beside
// aubio (bench/tempo/run.sh). Rendered (63 clips, 21 styles, 55 to 210 BPM): within 4 % of the
// notated beat 84 %, within 4 % of it or x2, x1/2, x3, x1/3 95 % (aubio 40 % and 67 %); the
// misses are 3:2 slips (punk at 180 and 210, 6/8 at 64), 6/8 at 56 read at its eighths, slow
// piano and reggae at 70 and pop at 84 read doubled, fast punk and swing read halved. Recorded
// (no notated truth; 86 game-music tracks, and 63 of four other packages held out from all
// tuning), beside aubio and bpm-tools (60 to 200 BPM), within 4 % or x2, x1/2, x3, x1/3: the
// tempo is that of bpm-tools on 73 % of either set; where the two peers agree (40 and 26
// tracks) it is aubio's on 95 % and 100 %. aubio's printed figure is the mean of its beats'
// instantaneous tempos, which a skipped or doubled beat pulls off their period, so on the whole
// sets the tempo is on it for 55 % and 49 % only; on the median of those tempos (the figure
// aubio's command names median_bpm) for 80 % and 79 %.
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

// The tempo in BPM (steps 1 to 4); intervals more than 25 % from the median interval are left
// out of the mean. low_onset_envelope (same length, or empty) serves the choice of level; without
// it the full-band envelope stands in, which reads hi-hat eighths as beats more often.
// Returns 0 for a signal without a beat (silence, noise, a steady tone), when fewer than two beats
// are found, and when the result falls outside kMinTempoBpm..kMaxTempoBpm.
// Throws std::invalid_argument on sample_rate <= 0 or envelopes of different lengths.
double beat_track_tempo(std::span<const float> onset_envelope, int sample_rate,
                        std::span<const float> low_onset_envelope = {});

// One tempo estimate per frame, BPM: the prior-weighted autocorrelation of the Hann-windowed
// kTempoWindowSeconds window centred on that frame (the envelope zero-padded at its ends). A
// window whose clarity is below kSurePulseClarity gives 0 (a shuffled baseline per frame would
// cost too much for what is a fallback). Empty input gives an empty result.
// Throws std::invalid_argument on sample_rate <= 0.
std::vector<double> framewise_tempo(std::span<const float> onset_envelope, int sample_rate);

}  // namespace orv::dsp
