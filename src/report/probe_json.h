#pragma once
// What the report reads of ffprobe's JSON: present members, numbers, the audio stream and the tags
// in the order the probe printed them, with text that is not UTF-8 read as Windows-1252. Pure and
// thread-safe.

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <utility>
#include <vector>

namespace orv::report {

// Present: the member exists and is not null, not an empty text and not the number 0. Judged on the
// value as the JSON gives it, so the text "0" is present.
bool json_present(const QJsonValue& v);

// A member shown as it was given: texts unchanged, numbers in their shortest form, true/false,
// arrays and objects as compact JSON, null and missing as an empty text.
QString json_text(const QJsonValue& v);

// A whole number: a JSON number is cut toward zero; a text must hold a whole decimal number, white
// space around it allowed ("44100.0" fails). `what` names the member in the error.
// Throws orv::Error BadProbeValue when the value does not parse or does not fit 64 bits.
qint64 json_whole_number(const QJsonValue& v, const char* what);

// A real number from a JSON number or a text in decimal or exponent notation.
// Throws orv::Error BadProbeValue when it does not parse or is not finite.
double json_real_number(const QJsonValue& v, const char* what);

// The probe's print format: JSON with every text passed through as the file holds it. By default
// ffprobe puts U+FFFD over each byte that is not UTF-8, and the Windows-1252 reading below can then
// no longer recover "Café" from an old Latin-1 tag.
inline constexpr char kProbePrintFormat[] = "json=string_validation=ignore";

// What the report reads of the probe's JSON document.
struct ProbeInfo {
    QJsonObject stream;  // the first stream whose codec_type is "audio"; empty when none
    QJsonObject format;  // empty when missing
    // The format's tags in the document's own order; when the format has none, the audio stream's
    // (Ogg Vorbis and Opus keep their tags there).
    std::vector<std::pair<QString, QJsonValue>> tags;
};

// Parses the probe's standard output: JSON whose texts are each UTF-8 or, failing that, taken as
// Windows-1252. Output that is not a valid JSON object gives an empty ProbeInfo: the report then
// goes on without the probe.
ProbeInfo parse_probe_output(const QByteArray& json);

// A text from a file's tags: UTF-8 when the bytes are valid UTF-8, else Windows-1252 (the five
// bytes that code page leaves undefined become the C1 controls of the same number).
QString decode_tag_text(QByteArrayView bytes);

}  // namespace orv::report
