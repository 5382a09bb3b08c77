#pragma once

#include <optional>
#include <string>

namespace orv::report {

// What analyze() measures and write_metadata_txt() reports. Handed by value between the stages.
struct AnalysisMetrics {
    double tempo = 0.0;  // beats per minute
    // Beyond the report, for the command line's JSON: how firmly the audio supports that tempo,
    // 0 to 1. Absent when there is no tempo.
    std::optional<double> tempo_confidence;
    double avg_rms_db = 0.0;    // 20 log10(mean per-frame RMS + 1e-12), dB
    double avg_centroid = 0.0;  // mean spectral centroid, Hz
    std::optional<std::string>
        key;               // strongest pitch class ("C" .. "B"); absent on silence or failure
    double peak = 0.0;     // largest |sample|, full scale 1
    double crest = 0.0;    // peak / (RMS of all samples + 1e-12)
    double rolloff = 0.0;  // mean 85 % spectral roll-off, Hz
    double zcr = 0.0;      // mean zero-crossing rate, a fraction
    // Beyond the report, for the command line's JSON: the best-fitting key and mode ("A minor",
    // Krumhansl-Kessler profiles) and how clearly it beats the runner-up, 0 to 1. Absent on
    // silence or noise (a chroma whose classes spread less than dsp::kMinKeyChromaSpread).
    std::optional<std::string> key_estimate;
    std::optional<double> key_confidence;
    // How long the audio decoded to, in seconds. The report sets it against the header's claim
    // (a cut download, or a header that lies); absent when not known.
    std::optional<double> decoded_seconds;
};

}  // namespace orv::report
