#pragma once
// What the report reads of ffprobe's JSON: present members, numbers, the audio stream and the tags
// in the order the probe printed them. Pure and thread-safe.

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <utility>
#include <vector>

namespace orv::pipeline {

// Present: the member exists and is not null, not an empty text and not the number 0. Judged on the
// value as the JSON gives it, so the text "0" is present.
bool json_present(const QJsonValue& v);

// A member shown as it was given: texts unchanged, numbers in their shortest form, true/false,
// arrays and objects as compact JSON, null and missing as an empty text.
QString json_text(const QJsonValue& v);

// A whole number: a JSON number is cut toward zero; a text must hold a whole decimal number, white
// space around it allowed ("44100.0" fails). `what` names the member in the error.
// Throws orv::Error "ValueError" when the value does not parse or does not fit 64 bits.
qint64 json_whole_number(const QJsonValue& v, const char* what);

// A real number from a JSON number or a text in decimal or exponent notation.
// Throws orv::Error "ValueError" when it does not parse or is not finite.
double json_real_number(const QJsonValue& v, const char* what);

// What the report reads of the probe's JSON document.
struct ProbeInfo {
    QJsonObject stream;  // the first stream whose codec_type is "audio"; empty when none
    QJsonObject format;  // empty when missing
    std::vector<std::pair<QString, QJsonValue>> tags;  // format tags in the document's own order
};

// Parses the probe's standard output (UTF-8 JSON). Output that is not a valid JSON object gives an
// empty ProbeInfo: the report then goes on without the probe.
ProbeInfo parse_probe_output(const QByteArray& json);

}  // namespace orv::pipeline
