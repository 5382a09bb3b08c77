#include "audio/decode.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <string>

#include "audio/av_ptr.h"
#include "common/errors.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace orv::audio {
namespace {

// Room reserved beyond the container's duration estimate (compressed formats can be off by a few
// frames; VBR MP3 without a header more). Capacity never touched is never resident in memory.
constexpr double kReserveSlack = 1.10;
constexpr double kReserveExtraSeconds = 1.0;
// Upper bound on the up-front reservation, so a lying header cannot ask for terabytes: 4 hours.
constexpr double kMaxReserveSeconds = 4.0 * 3600.0;
// ... and no more than the file's size could plausibly hold, so a small file whose header claims
// hours at a huge rate cannot ask for gigabytes up front. 16 mono samples a byte covers 22 kbps
// MP3 at 44.1 kHz; files that pack more grow as they decode.
constexpr double kMaxReserveSamplesPerByte = 16.0;
// When the estimate falls short (or there is none), grow by half: amortised copies stay O(n)
// without the momentary doubling that std::vector's growth would cost on a long file.
constexpr double kGrowthFactor = 1.5;
constexpr std::size_t kMinCapacity = 1 << 16;
// Mono samples handed on at a time by decode_stream (0.74 s at 44.1 kHz, 128 KiB).
constexpr std::size_t kChunkSamples = 1 << 15;

std::string av_error_text(int err) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(err, text, sizeof text) < 0) return "Error number " + std::to_string(err);
    return text;
}

// The decoder's failures in the words of someone who picked a file, not of the library. Only a
// failure these do not cover names the call and FFmpeg's own text, for a bug report.
[[noreturn]] void fail(const char* call, int err) {
    std::string words;
    switch (err) {
        case AVERROR(EISDIR):
            words = "This is a folder, not a file.";
            break;
        case AVERROR(ENOENT):
            words = "There is no such file.";
            break;
        case AVERROR(EACCES):
        case AVERROR(EPERM):
            words = "This file may not be read (permission denied).";
            break;
        case AVERROR(EIO):
            words = "This file could not be read from its disk.";
            break;
        case AVERROR_INVALIDDATA:
        case AVERROR(EINVAL):
        case AVERROR_DEMUXER_NOT_FOUND:
            words = "This file is not audio, or it is damaged.";
            break;
        case AVERROR_STREAM_NOT_FOUND:
            words = "This file holds no audio.";
            break;
        case AVERROR_DECODER_NOT_FOUND:
        case AVERROR_PATCHWELCOME:
            words = "The audio in this file is in a form this program cannot decode.";
            break;
        case AVERROR_EOF:
            words = "No sound could be decoded from this file; it may be damaged.";
            break;
        default:
            words = "The audio could not be decoded (" + std::string(call) +
                    "() failed: " + av_error_text(err) + ").";
    }
    throw Error(ErrorKind::NotDecodable, words);
}

// FFmpeg logs to standard error by default; the program reports through its own errors only.
void silence_ffmpeg_logging() {
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
}

using FormatPtr = AvPtr<AVFormatContext, avformat_close_input>;
using CodecPtr = AvPtr<AVCodecContext, avcodec_free_context>;
using FramePtr = AvPtr<AVFrame, av_frame_free>;
using PacketPtr = AvPtr<AVPacket, av_packet_free>;
using SwrPtr = AvPtr<SwrContext, swr_free>;
using DictPtr = AvPtr<AVDictionary, av_dict_free>;

FormatPtr open_local(const std::string& utf8_path) {
    // Read the path through the "file" protocol whatever it looks like, and keep nested opens
    // (playlists, references to other media) on local files too.
    FormatPtr ctx(avformat_alloc_context());
    if (!ctx) throw std::bad_alloc();
    AVDictionary* raw_opts = nullptr;
    av_dict_set(&raw_opts, "protocol_whitelist", "file", 0);
    DictPtr opts(raw_opts);
    const std::string url = "file:" + utf8_path;
    AVFormatContext* raw = ctx.release();  // avformat_open_input frees it on failure
    raw_opts = opts.release();
    const int err = avformat_open_input(&raw, url.c_str(), nullptr, &raw_opts);
    opts.reset(raw_opts);
    // Windows refuses to open a folder as "permission denied"; say what it is instead.
    std::error_code ec;
    if (err < 0 &&
        std::filesystem::is_directory(std::u8string(utf8_path.begin(), utf8_path.end()), ec))
        fail("avformat_open_input", AVERROR(EISDIR));
    if (err < 0) fail("avformat_open_input", err);
    return FormatPtr(raw);
}

// The most mono samples a byte of any file holds: ten minutes of digital silence, the most
// compact audio there is, measured at 647 samples a byte in WavPack, 328 in FLAC, 177 in ALAC and
// 127 in Opus at 6 kbit/s; a header that claims more than this for its file's size lies.
constexpr double kMaxSamplesPerByte = 4096.0;

// Samples the container announces for the stream, or 0 when it does not say; no more than the
// file's bytes can hold (when its size is known).
std::size_t announced_samples(const AVFormatContext& fmt, const AVStream& stream, int sample_rate,
                              std::int64_t file_bytes) {
    double seconds = 0.0;
    if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0) {
        seconds = static_cast<double>(stream.duration) * av_q2d(stream.time_base);
    } else if (fmt.duration != AV_NOPTS_VALUE && fmt.duration > 0) {
        seconds = static_cast<double>(fmt.duration) / AV_TIME_BASE;
    }
    if (!(seconds > 0.0) || sample_rate <= 0) return 0;
    // A header may claim anything; beyond this the number means nothing anyway.
    constexpr double kMaxAnnouncedSeconds = 1e7;
    double samples = std::min(seconds, kMaxAnnouncedSeconds) * sample_rate;
    if (file_bytes > 0) {
        samples = std::min(samples, static_cast<double>(file_bytes) * kMaxSamplesPerByte);
    }
    return static_cast<std::size_t>(std::llround(samples));
}

// Room worth reserving up front for the whole signal, from what the container announces.
std::size_t reservation(const StreamInfo& info) {
    if (info.announced_samples == 0) return 0;
    const double rate = info.sample_rate;
    double samples = std::min(
        static_cast<double>(info.announced_samples) * kReserveSlack + kReserveExtraSeconds * rate,
        kMaxReserveSeconds * rate);
    if (info.file_bytes > 0) {
        samples =
            std::min(samples, static_cast<double>(info.file_bytes) * kMaxReserveSamplesPerByte);
    }
    return static_cast<std::size_t>(samples);
}

// Mixes decoded frames into the mono signal, converting sample formats other than float, and
// frames at another rate than the stream's (joined MP3s, chained Ogg) to the stream's rate, so
// time and pitch stay true.
class MonoMixer {
  public:
    explicit MonoMixer(std::vector<float>& out) : out_(out) {}

    // rate: the stream's rate, which every sample handed on is at.
    void add(const AVFrame& frame, int rate) {
        const int channels = frame.ch_layout.nb_channels;
        const int n = frame.nb_samples;
        if (channels <= 0 || n <= 0) return;
        const int in_rate = frame.sample_rate > 0 && rate > 0 ? frame.sample_rate : rate;
        // A frame at a rate this far from the stream's is damage, not audio: converting it would
        // multiply its samples, or the resampler's filter, without bound.
        if (static_cast<double>(in_rate) * kMaxRateRatio < rate ||
            static_cast<double>(rate) * kMaxRateRatio < in_rate) {
            return;
        }
        const auto format = static_cast<AVSampleFormat>(frame.format);
        if (channels > kMaxResampleChannels) {
            mix_wide(frame, format, channels, in_rate, rate);
            return;
        }
        if (in_rate != rate || (format != AV_SAMPLE_FMT_FLTP && format != AV_SAMPLE_FMT_FLT)) {
            mix_converted(frame.ch_layout, format, channels,
                          const_cast<const std::uint8_t**>(frame.extended_data), frame.nb_samples,
                          in_rate, rate);
            return;
        }
        finish();
        make_room(static_cast<std::size_t>(n));
        if (format == AV_SAMPLE_FMT_FLTP) {
            mix_planar(reinterpret_cast<const float* const*>(frame.extended_data), channels, n);
        } else {
            mix_interleaved(reinterpret_cast<const float*>(frame.extended_data[0]), channels, n);
        }
    }

    // Hands on what a rate conversion still holds (its filter's delay); call at the end.
    void finish() {
        if (!swr_ || swr_in_rate_ == swr_out_rate_) return;
        for (;;) {
            const int room = swr_get_out_samples(swr_.get(), 0);
            if (room <= 0 || convert(nullptr, 0, room) <= 0) break;
        }
        swr_.reset();  // drained: the next frame at another rate starts afresh
    }

  private:
    void make_room(std::size_t n) {
        if (out_.size() + n <= out_.capacity()) return;
        const auto grown =
            static_cast<std::size_t>(static_cast<double>(out_.capacity()) * kGrowthFactor);
        out_.reserve(std::max({grown, out_.size() + n, kMinCapacity}));
    }

    static float finite_or_zero(float v) {
        return std::abs(v) <= std::numeric_limits<float>::max() ? v : 0.f;
    }

    void mix_planar(const float* const* planes, int channels, int n) {
        const std::size_t start = out_.size();
        out_.resize(start + static_cast<std::size_t>(n));
        float* dst = out_.data() + start;
        if (channels == 1) {
            for (int i = 0; i < n; ++i) dst[i] = finite_or_zero(planes[0][i]);
            return;
        }
        if (channels == 2) {
            const float* a = planes[0];
            const float* b = planes[1];
            // Halves first: two finite samples near the float limit must not sum to infinity.
            for (int i = 0; i < n; ++i) dst[i] = finite_or_zero(0.5f * a[i] + 0.5f * b[i]);
            return;
        }
        const float scale = 1.0f / static_cast<float>(channels);
        for (int i = 0; i < n; ++i) {
            float sum = 0.f;
            for (int c = 0; c < channels; ++c) sum += planes[c][i] * scale;
            dst[i] = finite_or_zero(sum);
        }
    }

    void mix_interleaved(const float* src, int channels, int n) {
        const std::size_t start = out_.size();
        out_.resize(start + static_cast<std::size_t>(n));
        float* dst = out_.data() + start;
        const float scale = 1.0f / static_cast<float>(channels);
        for (int i = 0; i < n; ++i) {
            float sum = 0.f;
            for (int c = 0; c < channels; ++c)
                sum += src[static_cast<std::size_t>(i) * channels + c] * scale;
            dst[i] = finite_or_zero(sum);
        }
    }

    // One sample as a float, scaled as swresample scales it (so a file's samples come out the same
    // whichever way they are mixed); 0 for a format that is not audio samples.
    static float sample_at(const std::uint8_t* p, AVSampleFormat packed) {
        switch (packed) {
            case AV_SAMPLE_FMT_U8:
                return static_cast<float>(*p - 0x80) * (1.0f / (1 << 7));
            case AV_SAMPLE_FMT_S16:
                return static_cast<float>(read_as<std::int16_t>(p)) * (1.0f / (1 << 15));
            case AV_SAMPLE_FMT_S32:
                return static_cast<float>(read_as<std::int32_t>(p)) * (1.0f / (1U << 31));
            case AV_SAMPLE_FMT_S64:
                return static_cast<float>(read_as<std::int64_t>(p)) *
                       (1.0f / static_cast<float>(std::uint64_t{1} << 63));
            case AV_SAMPLE_FMT_FLT:
                return read_as<float>(p);
            case AV_SAMPLE_FMT_DBL:
                return static_cast<float>(read_as<double>(p));
            default:
                return 0.f;
        }
    }
    template <class T>
    static T read_as(const std::uint8_t* p) {
        T v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }

    // More channels than swresample takes (a microphone array, a multitrack recording in one
    // file): mixed down here first, each sample scaled as swresample would, then the one channel
    // goes on as any other, converted to the stream's rate where the frame's differs.
    void mix_wide(const AVFrame& frame, AVSampleFormat format, int channels, int in_rate,
                  int rate) {
        const int n = frame.nb_samples;
        const AVSampleFormat packed = av_get_packed_sample_fmt(format);
        const bool planar = av_sample_fmt_is_planar(format) != 0;
        const auto bytes = static_cast<std::size_t>(av_get_bytes_per_sample(packed));
        if (bytes == 0) return;
        wide_.assign(static_cast<std::size_t>(n), 0.f);
        const float scale = 1.0f / static_cast<float>(channels);
        for (int c = 0; c < channels; ++c) {
            const std::uint8_t* base =
                planar ? frame.extended_data[c]
                       : frame.extended_data[0] + static_cast<std::size_t>(c) * bytes;
            const std::size_t step = planar ? bytes : bytes * static_cast<std::size_t>(channels);
            for (int i = 0; i < n; ++i) {
                wide_[static_cast<std::size_t>(i)] +=
                    sample_at(base + static_cast<std::size_t>(i) * step, packed) * scale;
            }
        }
        if (in_rate != rate) {
            const std::uint8_t* in[] = {reinterpret_cast<const std::uint8_t*>(wide_.data())};
            mix_converted(kMono, AV_SAMPLE_FMT_FLTP, 1, in, n, in_rate, rate);
            return;
        }
        finish();
        make_room(static_cast<std::size_t>(n));
        const float* planes[] = {wide_.data()};
        mix_planar(planes, 1, n);
    }

    // Integer and double formats, and frames at another rate: swresample converts them to planar
    // float at the stream's rate and the frame's layout (integers scaled to +-1), then the planes
    // are mixed as usual.
    void mix_converted(const AVChannelLayout& frame_layout, AVSampleFormat format, int channels,
                       const std::uint8_t** data, int n, int in_rate, int out_rate) {
        if (!swr_ || format != swr_format_ || channels != swr_channels_ ||
            in_rate != swr_in_rate_ || out_rate != swr_out_rate_) {
            finish();
            SwrContext* raw = nullptr;
            // Older FFmpeg declares the layouts non-const; they are only read.
            auto* layout = const_cast<AVChannelLayout*>(&frame_layout);
            int err = swr_alloc_set_opts2(&raw, layout, AV_SAMPLE_FMT_FLTP, out_rate, layout,
                                          format, in_rate, 0, nullptr);
            SwrPtr swr(raw);
            if (err < 0) fail("swr_alloc_set_opts2", err);
            if ((err = swr_init(swr.get())) < 0) fail("swr_init", err);
            swr_ = std::move(swr);
            swr_format_ = format;
            swr_channels_ = channels;
            swr_in_rate_ = in_rate;
            swr_out_rate_ = out_rate;
        }
        const int room = swr_get_out_samples(swr_.get(), n);
        if (room < 0) fail("swr_get_out_samples", room);
        convert(data, n, room);
    }

    // Converts n input samples (none: drains the delay) into at most room output samples, mixed
    // into the signal; the samples given out.
    int convert(const std::uint8_t** in, int n, int room) {
        const auto channels = static_cast<std::size_t>(swr_channels_);
        const auto size = static_cast<std::size_t>(room);
        if (planes_.size() != channels || plane_capacity_ < size) {
            plane_capacity_ = std::max(plane_capacity_, size);
            planes_.assign(channels, std::vector<float>(plane_capacity_));
        }
        std::vector<std::uint8_t*> outs(channels);
        for (std::size_t c = 0; c < channels; ++c) {
            outs[c] = reinterpret_cast<std::uint8_t*>(planes_[c].data());
        }
        const int got = swr_convert(swr_.get(), outs.data(), room, in, n);
        if (got < 0) fail("swr_convert", got);
        std::vector<const float*> ins(channels);
        for (std::size_t c = 0; c < channels; ++c) ins[c] = planes_[c].data();
        make_room(static_cast<std::size_t>(got));
        mix_planar(ins.data(), swr_channels_, got);
        return got;
    }

    // The largest ratio between a frame's rate and the stream's that is converted (48 kHz from
    // 750 Hz, or 3 MHz down to 48 kHz).
    static constexpr double kMaxRateRatio = 64.0;
    // The most channels swresample converts (its SWR_CH_MAX).
    static constexpr int kMaxResampleChannels = 64;
    static constexpr AVChannelLayout kMono = AV_CHANNEL_LAYOUT_MONO;

    std::vector<float>& out_;
    SwrPtr swr_;
    AVSampleFormat swr_format_ = AV_SAMPLE_FMT_NONE;
    int swr_channels_ = 0;
    int swr_in_rate_ = 0;
    int swr_out_rate_ = 0;
    std::vector<std::vector<float>> planes_;
    std::vector<float> wide_;  // the mix of a frame with more channels than swresample takes
    std::size_t plane_capacity_ = 0;
};

// The first failure seen while reading or decoding; reported when nothing could be decoded.
struct FirstError {
    const char* call = nullptr;
    int err = 0;
    void note(const char* c, int e) {
        if (!call) {
            call = c;
            err = e;
        }
    }
};

}  // namespace

void decode_stream(const std::string& utf8_path,
                   const std::function<void(const StreamInfo&)>& on_start,
                   const std::function<void(std::span<const float>)>& on_chunk) {
    silence_ffmpeg_logging();
    FormatPtr fmt = open_local(utf8_path);
    int err = avformat_find_stream_info(fmt.get(), nullptr);
    if (err < 0) fail("avformat_find_stream_info", err);

    AVStream* stream = nullptr;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        AVStream* s = fmt->streams[i];
        if (!stream && s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            stream = s;
        } else {
            s->discard = AVDISCARD_ALL;  // skip demuxing work for streams we do not read
        }
    }
    if (!stream) {
        fail("av_find_best_stream", AVERROR_STREAM_NOT_FOUND);
    }

    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) fail("avcodec_find_decoder", AVERROR_DECODER_NOT_FOUND);
    CodecPtr dec(avcodec_alloc_context3(codec));
    if (!dec) throw std::bad_alloc();
    if ((err = avcodec_parameters_to_context(dec.get(), stream->codecpar)) < 0) {
        fail("avcodec_parameters_to_context", err);
    }
    dec->pkt_timebase = stream->time_base;
    if ((err = avcodec_open2(dec.get(), codec, nullptr)) < 0) fail("avcodec_open2", err);

    StreamInfo info;
    info.sample_rate = dec->sample_rate > 0 ? dec->sample_rate : stream->codecpar->sample_rate;
    info.channels = dec->ch_layout.nb_channels;
    if (fmt->pb != nullptr) info.file_bytes = std::max<std::int64_t>(0, avio_size(fmt->pb));

    // Decoded samples gather here and go on a chunk at a time: small enough to stay in cache
    // for the analysis that reads them next.
    std::vector<float> chunk;
    chunk.reserve(kChunkSamples + kMinCapacity);
    std::size_t total = 0;
    bool started = false;
    const auto flush = [&] {
        if (chunk.empty()) return;
        if (!started) {
            if (info.sample_rate <= 0) {
                fail("avcodec_open2", AVERROR_INVALIDDATA);
            }
            info.announced_samples =
                announced_samples(*fmt, *stream, info.sample_rate, info.file_bytes);
            on_start(info);
            started = true;
        }
        total += chunk.size();
        on_chunk(chunk);
        chunk.clear();
    };

    MonoMixer mixer(chunk);
    FirstError first_error;
    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    if (!packet || !frame) throw std::bad_alloc();

    auto drain = [&]() {
        for (;;) {
            const int r = avcodec_receive_frame(dec.get(), frame.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
            if (r < 0) {
                // A damaged frame: note it and carry on with the next packet.
                first_error.note("avcodec_receive_frame", r);
                return;
            }
            if (info.sample_rate <= 0) info.sample_rate = frame->sample_rate;
            if (info.channels <= 0) info.channels = frame->ch_layout.nb_channels;
            mixer.add(*frame, info.sample_rate);
            av_frame_unref(frame.get());
            if (chunk.size() >= kChunkSamples) flush();
        }
    };

    for (;;) {
        const int r = av_read_frame(fmt.get(), packet.get());
        if (r == AVERROR_EOF) break;
        if (r < 0) {
            // A read error part-way (truncated or damaged container): keep what came before.
            first_error.note("av_read_frame", r);
            break;
        }
        if (packet->stream_index == stream->index) {
            const int s = avcodec_send_packet(dec.get(), packet.get());
            if (s < 0 && s != AVERROR(EAGAIN)) first_error.note("avcodec_send_packet", s);
            drain();
        }
        av_packet_unref(packet.get());
    }
    if (avcodec_send_packet(dec.get(), nullptr) >= 0) drain();
    mixer.finish();
    if (total == 0 && chunk.empty()) {
        if (first_error.call) fail(first_error.call, first_error.err);
        fail("avcodec_receive_frame", AVERROR_EOF);
    }
    flush();
}

DecodedAudio decode_file(const std::string& utf8_path) {
    DecodedAudio out;
    decode_stream(
        utf8_path,
        [&](const StreamInfo& info) {
            out.sample_rate = info.sample_rate;
            out.channels = info.channels;
            if (const std::size_t expected = reservation(info)) {
                try {
                    out.samples.reserve(expected);
                } catch (const std::bad_alloc&) {
                    // An estimate too large to reserve; grow as the samples come instead.
                }
            }
        },
        [&](std::span<const float> chunk) {
            if (out.samples.size() + chunk.size() > out.samples.capacity()) {
                // Grow by half rather than doubling: no momentary doubling on a long file.
                const auto grown = static_cast<std::size_t>(
                    static_cast<double>(out.samples.capacity()) * kGrowthFactor);
                out.samples.reserve(
                    std::max({grown, out.samples.size() + chunk.size(), kMinCapacity}));
            }
            out.samples.insert(out.samples.end(), chunk.begin(), chunk.end());
        });
    return out;
}

bool has_audio_stream(const std::string& utf8_path) {
    silence_ffmpeg_logging();
    try {
        FormatPtr fmt = open_local(utf8_path);
        const auto any_audio = [&] {
            for (unsigned i = 0; i < fmt->nb_streams; ++i) {
                if (fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return true;
            }
            return false;
        };
        // Containers that list their streams in the header are taken at their word: looking at
        // packets would decode a large PNG just to learn it is a picture.
        if (fmt->nb_streams > 0) return any_audio();
        return avformat_find_stream_info(fmt.get(), nullptr) >= 0 && any_audio();
    } catch (const Error&) {
        return false;
    }
}

}  // namespace orv::audio
