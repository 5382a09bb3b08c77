#include "pipeline/analyze.h"

#include <QFileInfo>
#include <array>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>

#include "audio/decode.h"
#include "common/errors.h"
#include "common/scratch.h"
#include "dsp/dsp.h"
#include "env/threads.h"
#include "pipeline/paths.h"
#include "plot/plot.h"

namespace orv::pipeline {
namespace {

// The highest rate any real recording uses (768 kHz DXD-class converters). Sizes in the tempo and
// key analysis grow with the rate, so a header claiming more is refused rather than obeyed.
constexpr int kMaxSampleRate = 768000;

// The share of the stage's progress the decoding (with the analysis that rides along) takes.
constexpr double kDecodingShare = 0.8;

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

dsp::TempoEstimate tempo_of(const dsp::FrameFeatures& f, int sr) {
    try {
        return dsp::estimate_beat_tempo(f.onset_envelope, sr, f.low_onset_envelope);
    } catch (...) {
        // The frame-wise estimate's first frame stands in; if that fails too, the stage fails.
        const std::vector<double> per_frame = dsp::framewise_tempo(f.onset_envelope, sr);
        if (per_frame.empty())
            throw Error(ErrorKind::Internal, "no tempo estimate for this signal");
        return {per_frame.front(), 0.0};
    }
}

// The chroma runs beside the decoding, on the second core: chunks reach it through a short queue
// of buffers that are used again and again. A failure only means there is no key.
class ChromaWorker {
  public:
    explicit ChromaWorker(int sample_rate)
        : stream_(sample_rate), thread_([this](std::stop_token) { run(); }) {}
    ChromaWorker(const ChromaWorker&) = delete;
    ChromaWorker& operator=(const ChromaWorker&) = delete;
    ~ChromaWorker() { close(); }

    void add(std::span<const float> chunk) {
        std::vector<float> buffer;
        {
            std::unique_lock lock(mutex_);
            room_.wait(lock, [&] { return queue_.size() < kMaxQueued || failed_; });
            if (failed_) return;
            if (!spare_.empty()) {
                buffer = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        buffer.assign(chunk.begin(), chunk.end());
        {
            const std::lock_guard lock(mutex_);
            queue_.push_back(std::move(buffer));
        }
        ready_.notify_one();
    }

    // The mean chroma of every chunk added, or nothing when the analysis failed.
    std::optional<std::array<double, 12>> finish() {
        close();
        return result_;
    }

  private:
    static constexpr std::size_t kMaxQueued = 8;

    void close() {
        {
            const std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_one();
        thread_.join();
    }

    void run() {
        for (;;) {
            std::vector<float> buffer;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return !queue_.empty() || closed_; });
                if (queue_.empty()) break;
                buffer = std::move(queue_.front());
                queue_.pop_front();
            }
            room_.notify_one();
            bool failed = false;
            try {
                stream_.add(buffer);
            } catch (...) {
                failed = true;
            }
            const std::lock_guard lock(mutex_);
            failed_ = failed_ || failed;
            spare_.push_back(std::move(buffer));
            if (failed_) queue_.clear();
        }
        room_.notify_all();
        if (failed_) return;
        try {
            result_ = stream_.finish();
        } catch (...) {
            result_.reset();
        }
    }

    dsp::ChromaStream stream_;
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::deque<std::vector<float>> queue_;
    std::vector<std::vector<float>> spare_;
    bool closed_ = false, failed_ = false;
    std::optional<std::array<double, 12>> result_;
    env::Thread thread_;  // last: starts once everything it uses exists
};

void check_stop(const std::stop_token& stop) {
    if (stop.stop_requested()) throw Error(ErrorKind::Stopped, "The job was stopped.");
}

// The time one spectrogram column covers. Columns are as wide as the length the header announced
// makes them, so the last one, partly filled, ends the axis less than a column past the audio;
// when a header claimed far more than the file held (a column wider than a hundredth of what
// decoded), that one column would stretch the axis to minutes past the end of seconds of audio,
// so the columns are spread over what decoded instead.
double spectrogram_column_seconds(const dsp::Spectrogram& sg, int sample_rate,
                                  std::size_t decoded_samples) {
    constexpr double kMostPastTheEnd = 0.01;  // of the decoded length
    const double column =
        static_cast<double>(sg.frames_per_column) * dsp::kHopSamples / sample_rate;
    const double decoded = static_cast<double>(decoded_samples) / sample_rate;
    const double hop = static_cast<double>(dsp::kHopSamples) / sample_rate;
    if (sg.n_columns == 0 || column <= std::max(kMostPastTheEnd * decoded, 2.0 * hop)) {
        return column;
    }
    return decoded / static_cast<double>(sg.n_columns);
}

}  // namespace

AnalysisMetrics analyze(const JobPaths& paths, const StageHooks& hooks) {
    const auto step = [&](std::string_view name, double fraction) {
        check_stop(hooks.stop);
        if (hooks.progress) hooks.progress(name, fraction);
    };
    // Fonts load on the first job, not at program start; without an application object for the
    // figures' text this fails before any file is touched.
    plot::figure_font_family();

    if (hooks.log) hooks.log(QStringLiteral("Audio: ") + paths.name);

    step("decoding", 0.0);
    // One decode feeds every analysis a chunk at a time; nothing holds the whole signal.
    int sr = 0;
    std::size_t announced = 0, decoded = 0, next_progress = 0;
    std::optional<dsp::FrameStream> frame_stream;
    std::optional<ChromaWorker> chroma;
    plot::WaveformEnvelope wave;
    // A failure of our own inside the decoder's callbacks (a stop, a refused rate) is not the
    // file's fault: it passes on as it is.
    std::exception_ptr own_failure;
    const auto ours = [&own_failure](auto&& body) {
        try {
            body();
        } catch (...) {
            own_failure = std::current_exception();
            throw;
        }
    };
    try {
        audio::decode_stream(
            paths.audio.toStdString(),
            [&](const audio::StreamInfo& info) {
                ours([&] {
                    sr = info.sample_rate;
                    if (sr > kMaxSampleRate) {
                        throw Error(ErrorKind::NotSupported,
                                    "'" + paths.name.toStdString() + "' claims a sample rate of " +
                                        std::to_string(sr) +
                                        " Hz; this tool analyses audio up to " +
                                        std::to_string(kMaxSampleRate) + " Hz.");
                    }
                    announced = info.announced_samples;
                    frame_stream.emplace(sr, announced, dsp::kMaxSpectrogramColumns);
                });
                try {
                    chroma.emplace(sr);
                } catch (...) {
                    // No key then; everything else goes on.
                }
            },
            [&](std::span<const float> chunk) {
                ours([&] {
                    decoded += chunk.size();
                    if (decoded >= next_progress) {
                        check_stop(hooks.stop);
                        if (hooks.progress && announced > 0) {
                            hooks.progress(
                                "decoding",
                                kDecodingShare * std::min(1.0, static_cast<double>(decoded) /
                                                                   static_cast<double>(announced)));
                        }
                        next_progress = decoded + static_cast<std::size_t>(sr);
                    }
                    wave.add(chunk);
                    frame_stream->add(chunk);
                    if (chroma) chroma->add(chunk);
                });
            });
    } catch (...) {
        if (own_failure) std::rethrow_exception(own_failure);
        throw_unreadable(paths.name);
    }

    step("spectrum", kDecodingShare);
    dsp::FrameAnalysis frames = frame_stream->finish();
    frame_stream.reset();
    AnalysisMetrics m;
    m.peak = frames.features.peak;
    m.crest = frames.features.crest;
    m.decoded_seconds = static_cast<double>(decoded) / sr;
    dsp::KeyEstimate key;
    if (chroma) {
        // A key is a nicety: without one the report simply has no Key line.
        if (const auto mean = chroma->finish()) key = dsp::key_from_chroma(*mean);
        chroma.reset();
    }
    // Each figure is encoded on the writer's thread while the next one is drawn; its files are
    // complete (and told through hooks.wrote) in the order handed over.
    plot::PngWriter writer(hooks.wrote, hooks.stop);
    const auto save = [&](QImage image, Image which, plot::PngFilter filter) {
        writer.write(std::move(image), paths.image(which), filter);
    };

    step("waveform", 0.82);
    save(plot::render_waveform(wave, sr, QStringLiteral("Waveform"), QStringLiteral("Time (s)"),
                               QStringLiteral("Amplitude")),
         Image::Waveform, plot::PngFilter::Up);

    const dsp::Spectrogram& sg = frames.spectrogram;
    const plot::MatrixView view{
        .db = sg.db.data(),
        .n_rows = sg.n_bins,
        .n_columns = sg.n_columns,
        .column_seconds = spectrogram_column_seconds(sg, sr, decoded),
        .max_hz = sr / 2.0,
        .floor_db = dsp::kSpectrogramFloorDb,
    };
    step("linear spectrogram", 0.85);
    save(plot::render_spectrogram(view, plot::FreqScale::Linear,
                                  QStringLiteral("Spectrogram (Linear Hz)")),
         Image::SpectrogramLinear, plot::PngFilter::None);
    step("log spectrogram", 0.88);
    save(plot::render_spectrogram(view, plot::FreqScale::Log,
                                  QStringLiteral("Spectrogram (Log Scale)")),
         Image::SpectrogramLog, plot::PngFilter::None);
    frames.spectrogram = {};

    step("tempo", 0.91);
    const dsp::TempoEstimate estimate = tempo_of(frames.features, sr);
    const double tempo = estimate.bpm;
    if (hooks.log) hooks.log(QStringLiteral("Tempo ≈ ") + fixed(tempo, 1) + QStringLiteral(" BPM"));

    step("dynamics", 0.94);
    const std::vector<float>& rms = frames.features.rms;
    save(plot::render_line(rms, static_cast<double>(dsp::kHopSamples) / sr,
                           QStringLiteral("Dynamics Over Time (RMS Energy)"),
                           QStringLiteral("Time (s)"), QStringLiteral("Energy")),
         Image::Dynamics, plot::PngFilter::Up);
    writer.finish();

    m.tempo = tempo;
    if (tempo > 0.0) m.tempo_confidence = estimate.confidence;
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
    release_scratch();
}

AnalysisMetrics analyze(const QString& audio_path, const LogCallback& log_cb) {
    const ReleaseBuffersOnExit release;
    return analyze(resolve_job_paths(audio_path), StageHooks{.log = log_cb});
}

}  // namespace orv::pipeline
