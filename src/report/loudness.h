#pragma once
// The integrated loudness and the loudness range, read from the output of the ffmpeg loudness
// pass. Pure and thread-safe.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace orv::report {

struct Loudness {
    enum class Kind {
        Measured,         // value holds the number as the pass printed it
        NotFound,         // the pass ran but printed no integrated loudness: no line at all
        CouldNotMeasure,  // the pass could not be started or its output could not be read
    };
    Kind kind = Kind::CouldNotMeasure;
    QString value;
    // The summary's loudness range in LU, when the pass printed one.
    std::optional<double> loudness_range_lu;
    // How many summaries the pass printed: one per part of a stream whose sample rate, sample
    // format or channels change part-way (joined MP3s, chained Ogg), as ffmpeg starts its filters
    // afresh at each change.
    int summaries = 0;
};

// Reads the pass's standard error as bytes: ffmpeg echoes the file's tags there, in whatever
// encoding the file holds them, while the summary lines this needs are plain ASCII. Lines end at
// LF, CR or CR LF.
//
// The integrated loudness is taken from the last line that contains "Integrated loudness": its
// second-to-last word when that line ends in "LUFS" and has more than two words; otherwise
// (FFmpeg 5 prints the heading alone) the second-to-last word of the first following line whose
// trimmed text starts with "I:". The loudness range is read the same way from the last line that
// contains "Loudness range" and its "LRA:" line. A value must be printable ASCII (and the range a
// finite number) to count.
//
// A summary is counted by its first line, "[Parsed_ebur128_N @ ...] Summary:" at a line's start
// (the tags ffmpeg echoes are indented, and a line break in one is indented again).
//
// Returns Kind::Measured when the integrated loudness was found, else Kind::NotFound; the range is
// filled in either way when found. When the pass printed more than one summary, each measured a
// part only and none is the whole: Kind::CouldNotMeasure, without a value or a range.
Loudness read_loudness(const QByteArray& stderr_bytes);

// The most channels the equal-weight layout below is made for: FFmpeg's sample format conversion
// in front of the loudness filter takes no more.
inline constexpr int kMaxEqualWeightChannels = 64;

// A channel layout for `channels` channels (1 to kMaxEqualWeightChannels) that FFmpeg's loudness
// filter accepts and in which every channel weighs 1, for a stream that names no layout and has
// more channels than FFmpeg has a default layout for (9, 10, 12, 25, 64...): an ambisonic order
// (whose channels the filter weighs 1) filled up with front and top channels (also weighing 1),
// never a low-frequency or surround channel (0 and 1.41). Empty outside the range.
QString equal_weight_layout(int channels);

// The integrated loudness value of read_loudness, from lines already decoded.
std::optional<QString> find_integrated_loudness(const QStringList& lines);

}  // namespace orv::report
