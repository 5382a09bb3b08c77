#pragma once
// The integrated loudness, read from the output of the ffmpeg loudness pass. Pure and thread-safe.

#include <QByteArray>
#include <QString>
#include <QStringConverter>
#include <QStringList>
#include <optional>

namespace orv::pipeline {

// Decodes a tool's output strictly in `encoding` (QStringConverter::System for the running
// system) and splits it into lines ending at LF, CR or CR LF. nullopt when any byte sequence does
// not decode, including one cut short at the end.
std::optional<QStringList> decode_tool_lines(const QByteArray& bytes,
                                             QStringConverter::Encoding encoding);

// The integrated loudness value (e.g. "-17.0") from the loudness pass's lines: the last line that
// contains "Integrated loudness" holds it as its second-to-last word when that line ends in "LUFS"
// and has more than two words; otherwise (FFmpeg 5 prints the heading alone) the value is the
// second-to-last word of the first following line whose trimmed text starts with "I:".
// nullopt when there is no such line.
std::optional<QString> find_integrated_loudness(const QStringList& lines);

struct Loudness {
    enum class Kind {
        Measured,         // value holds the number as the pass printed it
        NotFound,         // the pass ran but printed no integrated loudness: no line at all
        CouldNotMeasure,  // the pass could not be started or its output could not be read
    };
    Kind kind = Kind::CouldNotMeasure;
    QString value;
};

}  // namespace orv::pipeline
