#pragma once
// Decoding a whole audio file into one channel of float samples at the file's own rate, through
// the FFmpeg libraries. No Qt, no UI; safe to call from any thread (each call owns its objects).

#include <stop_token>
#include <string>
#include <vector>

namespace orv::audio {

struct DecodedAudio {
    std::vector<float> samples;  // mono, full scale +-1 (integer formats scaled, floats kept)
    int sample_rate = 0;         // Hz, the file's own rate: never resampled
    int channels = 0;            // channels of the source before the mix-down
};

// Decodes the first audio stream of the file at utf8_path.
// - Channels are mixed down by their mean; integer samples are scaled so full scale is +-1
//   (8-bit unsigned around 128, 16/24/32-bit signed by 2^(bits-1)); non-finite float samples
//   become 0 so one bad sample cannot poison every later measure.
// - Only the local file is opened: the path is always read through FFmpeg's "file" protocol
//   (a path such as "http://x" or "concat:a|b" names a local file), and nested opens made by
//   playlist-like containers are limited to that protocol too.
// - Damage part-way through keeps what was decoded before and after it; a file from which no
//   sample at all can be decoded is an error.
// - The first call silences FFmpeg's own logging for the process (it would write to standard
//   error); what went wrong reaches the caller through the error instead.
// Throws orv::Error NotDecodable whose message names the failing call and FFmpeg's text,
// e.g. "avformat_open_input() failed: No such file or directory". Once `stop` is requested the
// call ends soon (looked at every packet, and by FFmpeg inside its own blocking calls) with
// orv::Error Stopped.
DecodedAudio decode_file(const std::string& utf8_path, std::stop_token stop = {});

// Whether FFmpeg finds an audio stream in the file: the test for "this is someone's audio" before
// a file of that name would be replaced. False for anything it cannot open.
bool has_audio_stream(const std::string& utf8_path);

}  // namespace orv::audio
