#include "pipeline/analyze.h"

#include <QFileInfo>
#include <array>
#include <charconv>
#include <exception>
#include <optional>

#include "audio/decode.h"
#include "common/errors.h"
#include "common/stop.h"
#include "dsp/dsp.h"
#include "env/threads.h"
#include "pipeline/paths.h"
#include "plot/plot.h"

namespace orv::pipeline {
namespace {

// Only a few thousand columns can be seen in a 3600-pixel-wide figure; folding the STFT frames to
// this many keeps a 60-minute file's spectrogram as small as a 4-minute one's.
constexpr std::size_t kMaxSpectrogramColumns = 4096;

// The highest rate any real recording uses (768 kHz DXD-class converters). Sizes in the tempo and
// key analysis grow with the rate, so a header claiming more is refused rather than obeyed.
constexpr int kMaxSampleRate = 768000;

QString fixed(double value, int decimals) {
    std::array<char, 64> buf{};
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value,
                                   std::chars_format::fixed, decimals);
    return QString::fromLatin1(buf.data(), static_cast<qsizetype>(res.ptr - buf.data()));
}

[[noreturn]] void throw_unreadable(const QString& file_name) {
    std::string message = "Could not read audio: " + file_name.toStdString() + "\n\n";
    try {
        throw;
    } catch (const std::exception& e) {
        message += e.what();
    } catch (...) {
        message += "unknown error";
    }
    if (split_name(file_name).ext.compare(QStringLiteral(".mp3"), Qt::CaseInsensitive) == 0) {
        message +=
            "\n\nTip: MP3 reading may require FFmpeg in PATH.\nInstall FFmpeg and restart the app.";
    }
    std::throw_with_nested(Error(ErrorKind::NotDecodable, message));
}

double tempo_of(const dsp::FrameFeatures& f, int sr) {
    try {
        return dsp::beat_track_tempo(f.onset_envelope, sr, f.low_onset_envelope);
    } catch (...) {
        // The frame-wise estimate's first frame stands in; if that fails too, the stage fails.
        const std::vector<double> per_frame = dsp::framewise_tempo(f.onset_envelope, sr);
        if (per_frame.empty())
            throw Error(ErrorKind::Internal, "no tempo estimate for this signal");
        return per_frame.front();
    }
}

}  // namespace

AnalysisMetrics analyze(const JobPaths& paths, const StageHooks& hooks) {
    const auto step = [&](std::string_view name, double fraction) {
        throw_if_stopped(hooks.stop);
        if (hooks.progress) hooks.progress(name, fraction);
    };
    // Fonts load on the first job, not at program start; without an application object for the
    // figures' text this fails before any file is touched.
    plot::figure_font_family();

    if (hooks.log) hooks.log(QStringLiteral("Audio: ") + paths.name);

    step("decoding", 0.0);
    audio::DecodedAudio decoded;
    try {
        decoded = audio::decode_file(paths.audio.toStdString(), hooks.stop);
    } catch (...) {
        throw_if_stopped(hooks.stop);
        throw_unreadable(paths.name);
    }
    const int sr = decoded.sample_rate;
    if (sr > kMaxSampleRate) {
        throw Error(ErrorKind::NotSupported, "'" + paths.name.toStdString() +
                                                 "' claims a sample rate of " + std::to_string(sr) +
                                                 " Hz; this tool analyses audio up to " +
                                                 std::to_string(kMaxSampleRate) + " Hz.");
    }
    const std::span<const float> signal(decoded.samples);

    // The key needs a transform of its own; it runs beside the images on the second core. A key
    // is a nicety: when it fails (or is stopped) the report simply has no Key line.
    std::optional<dsp::KeyEstimate> key_result;
    env::Thread key_thread(
        [&key_result, signal, sr](std::stop_token stop) {
            try {
                key_result = dsp::analyze_key(signal, sr, std::move(stop));
            } catch (...) {
                key_result.reset();
            }
        },
        hooks.stop);
    // Each figure is encoded on the writer's thread while the next one is drawn; its files are
    // complete (and told through hooks.wrote, on the writer's thread) in the order handed over.
    plot::PngWriter writer(hooks.wrote, hooks.stop);
    const auto save = [&](QImage image, Image which, plot::PngFilter filter) {
        writer.write(std::move(image), paths.image(which), filter);
    };

    step("waveform", 0.25);
    save(plot::render_waveform(signal, sr, QStringLiteral("Waveform"), QStringLiteral("Time (s)"),
                               QStringLiteral("Amplitude"), plot::kWideFigureInches, nullptr,
                               hooks.stop),
         Image::Waveform, plot::PngFilter::Up);

    step("spectrum", 0.35);
    dsp::FrameAnalysis frames = dsp::analyze_frames(signal, sr, kMaxSpectrogramColumns, hooks.stop);
    AnalysisMetrics m;
    m.peak = frames.features.peak;
    m.crest = frames.features.crest;
    key_thread.join();
    throw_if_stopped(hooks.stop);
    const dsp::KeyEstimate key = key_result.value_or(dsp::KeyEstimate{});
    m.decoded_seconds = static_cast<double>(decoded.samples.size()) / sr;
    // Nothing below reads the samples: the largest buffer of the job goes now.
    std::vector<float>().swap(decoded.samples);
    const dsp::Spectrogram& sg = frames.spectrogram;
    const plot::MatrixView view{
        .db = sg.db.data(),
        .n_rows = sg.n_bins,
        .n_columns = sg.n_columns,
        .column_seconds = static_cast<double>(sg.frames_per_column) * dsp::kHopSamples / sr,
        .max_hz = sr / 2.0,
        .floor_db = dsp::kSpectrogramFloorDb,
    };
    step("linear spectrogram", 0.5);
    save(plot::render_spectrogram(view, plot::FreqScale::Linear,
                                  QStringLiteral("Spectrogram (Linear Hz)")),
         Image::SpectrogramLinear, plot::PngFilter::None);
    step("log spectrogram", 0.65);
    save(plot::render_spectrogram(view, plot::FreqScale::Log,
                                  QStringLiteral("Spectrogram (Log Scale)")),
         Image::SpectrogramLog, plot::PngFilter::None);
    frames.spectrogram = {};

    step("tempo", 0.8);
    const double tempo = tempo_of(frames.features, sr);
    if (hooks.log) hooks.log(QStringLiteral("Tempo ≈ ") + fixed(tempo, 1) + QStringLiteral(" BPM"));

    step("dynamics", 0.85);
    const std::vector<float>& rms = frames.features.rms;
    save(plot::render_line(rms, static_cast<double>(dsp::kHopSamples) / sr,
                           QStringLiteral("Dynamics Over Time (RMS Energy)"),
                           QStringLiteral("Time (s)"), QStringLiteral("Energy")),
         Image::Dynamics, plot::PngFilter::Up);
    writer.finish();

    m.tempo = tempo;
    m.avg_rms_db = dsp::avg_rms_db(rms);
    m.avg_centroid = frames.features.mean_centroid_hz;
    m.rolloff = frames.features.mean_rolloff_hz;
    m.zcr = frames.features.mean_zcr;

    step("key", 0.95);
    if (key.strongest) m.key = dsp::kPitchClasses.at(static_cast<std::size_t>(*key.strongest));
    if (key.has_key) {
        m.key_estimate = key.name();
        m.key_confidence = key.confidence;
    }
    step("done", 1.0);
    return m;
}

ReleaseBuffersOnExit::~ReleaseBuffersOnExit() {
    plot::release_cached_buffers();
}

AnalysisMetrics analyze(const QString& audio_path, const LogCallback& log_cb) {
    const ReleaseBuffersOnExit release;
    return analyze(resolve_job_paths(audio_path), StageHooks{.log = log_cb});
}

}  // namespace orv::pipeline
