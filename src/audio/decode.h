#pragma once
// Decoding a whole audio file into one channel of float samples at the file's own rate, through
// the FFmpeg libraries. No Qt, no UI; safe to call from any thread (each call owns its objects).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace orv::audio {

struct DecodedAudio {
    std::vector<float> samples;  // mono, full scale +-1 (integer formats scaled, floats kept)
    int sample_rate = 0;         // Hz, the stream's own rate (resampled only where it changes)
    int channels = 0;            // channels of the source before the mix-down
};

// Decodes the first audio stream of the file at utf8_path.
// - Channels are mixed down by their mean; integer samples are scaled so full scale is +-1
//   (8-bit unsigned around 128, 16/24/32-bit signed by 2^(bits-1)); non-finite float samples
//   become 0 so one bad sample cannot poison every later measure.
// - Only the local file is opened: the path is always read through FFmpeg's "file" protocol
//   (a path such as "http://x" or "concat:a|b" names a local file), and nested opens made by
//   playlist-like containers are limited to that protocol too.
// - A stream whose rate changes part-way (joined MP3s, chained Ogg) has the parts at another rate
//   converted to the stream's (the one the container reports), so their length and pitch stay
//   true; frames at a rate more than 64 times off it are damage and are skipped.
// - Damage part-way through keeps what was decoded before and after it; a file from which no
//   sample at all can be decoded is an error.
// - The first call silences FFmpeg's own logging for the process (it would write to standard
//   error); what went wrong reaches the caller through the error instead.
// Throws orv::Error NotDecodable whose message says what went wrong in a user's words, e.g.
// "This file is not audio, or it is damaged."; only a failure without such words names the
// library call and FFmpeg's text.
DecodedAudio decode_file(const std::string& utf8_path);

// What the decoder knows of a stream before its first samples.
struct StreamInfo {
    int sample_rate = 0;  // Hz, as DecodedAudio
    int channels = 0;
    // Samples the container announces (its duration at sample_rate), 0 when it does not say. Only
    // a promise: a damaged, truncated or lying file yields more or fewer, and MP3 headers count
    // the encoder's padding. Never more than the file's bytes can hold (4096 samples a byte, well
    // beyond the densest codec), so a small file claiming years cannot size buffers by the claim.
    std::size_t announced_samples = 0;
    std::int64_t file_bytes = 0;  // 0 when unknown
};

// Decodes as decode_file does, handing the samples over in chunks instead of keeping them:
// on_start once before the first chunk, then on_chunk with consecutive chunks of mono samples
// (each span valid only during the call; a few tens of thousands of samples). Whatever either
// callback throws passes through, which is how a caller stops early. Throws as decode_file, after
// the last chunk when nothing could be decoded.
void decode_stream(const std::string& utf8_path,
                   const std::function<void(const StreamInfo&)>& on_start,
                   const std::function<void(std::span<const float>)>& on_chunk);

// Whether FFmpeg finds an audio stream in the file: the test for "this is someone's audio" before
// a file of that name would be replaced. False for anything it cannot open.
bool has_audio_stream(const std::string& utf8_path);

}  // namespace orv::audio
