#include "report/probe_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QVariant>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>

#include "common/errors.h"
#include "report/report_numbers.h"

namespace orv::report {

namespace {

// Qt keeps JSON numbers without fraction or exponent as 64-bit integers; others are doubles.
bool holds_integer(const QJsonValue& v) {
    return v.isDouble() && v.toVariant().typeId() == QMetaType::LongLong;
}

[[noreturn]] void throw_not_a_number(const char* what, const QJsonValue& v, const char* kind) {
    throw Error(ErrorKind::BadProbeValue, std::string(what) + " from ffprobe is not " + kind +
                                              ": '" + json_text(v).toStdString() + "'");
}

// A number's text without the white space around it and without a leading "+", which the number
// readers do not take; a text that is not Latin-1 comes out with "?" and fails to parse.
QByteArray number_text(const QJsonValue& v) {
    QByteArray text = v.toString().trimmed().toLatin1();
    if (text.startsWith('+') && !text.startsWith("+-")) text.remove(0, 1);
    return text;
}

}  // namespace

bool json_present(const QJsonValue& v) {
    switch (v.type()) {
        case QJsonValue::Null:
        case QJsonValue::Undefined:
            return false;
        case QJsonValue::String:
            return !v.toString().isEmpty();
        case QJsonValue::Double:
            return holds_integer(v) ? v.toInteger() != 0 : v.toDouble() != 0.0;
        default:
            return true;
    }
}

QString json_text(const QJsonValue& v) {
    switch (v.type()) {
        case QJsonValue::String:
            return v.toString();
        case QJsonValue::Double:
            return holds_integer(v) ? QString::number(v.toInteger())
                                    : shortest_double(v.toDouble());
        case QJsonValue::Bool:
            return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        case QJsonValue::Array:
            return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
        case QJsonValue::Object:
            return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
        default:
            return {};
    }
}

qint64 json_whole_number(const QJsonValue& v, const char* what) {
    if (holds_integer(v)) return v.toInteger();
    if (v.isDouble()) {
        const double cut = std::trunc(v.toDouble());
        // 2^63 itself does not fit; every double below it in magnitude does.
        constexpr double kLimit = 9223372036854775808.0;
        if (!(cut >= -kLimit && cut < kLimit)) throw_not_a_number(what, v, "a 64-bit whole number");
        return static_cast<qint64>(cut);
    }
    if (!v.isString()) throw_not_a_number(what, v, "a whole number");
    const QByteArray text = number_text(v);
    qint64 value = 0;
    const auto r = std::from_chars(text.constData(), text.constData() + text.size(), value);
    if (r.ptr != text.constData() + text.size()) throw_not_a_number(what, v, "a whole number");
    if (r.ec == std::errc::result_out_of_range)
        throw_not_a_number(what, v, "a 64-bit whole number");
    if (r.ec != std::errc()) throw_not_a_number(what, v, "a whole number");
    return value;
}

double json_real_number(const QJsonValue& v, const char* what) {
    if (v.isDouble()) return v.toDouble();
    if (!v.isString()) throw_not_a_number(what, v, "a number");
    const QByteArray text = number_text(v);
    const std::optional<double> value =
        parse_decimal(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
    if (!value) throw_not_a_number(what, v, "a number");
    if (!std::isfinite(*value)) throw_not_a_number(what, v, "a finite number");
    return *value;
}

// --- text that is not UTF-8
// -------------------------------------------------------------------------

namespace {

// Windows-1252 from 0x80 to 0x9F; the rest of the high half is Latin-1. The five bytes the code
// page leaves undefined keep their C1 control, as web browsers read them.
constexpr char16_t kCp1252From0x80[32] = {
    u'\u20AC', u'\u0081', u'\u201A', u'\u0192', u'\u201E', u'\u2026', u'\u2020', u'\u2021',
    u'\u02C6', u'\u2030', u'\u0160', u'\u2039', u'\u0152', u'\u008D', u'\u017D', u'\u008F',
    u'\u0090', u'\u2018', u'\u2019', u'\u201C', u'\u201D', u'\u2022', u'\u2013', u'\u2014',
    u'\u02DC', u'\u2122', u'\u0161', u'\u203A', u'\u0153', u'\u009D', u'\u017E', u'\u0178',
};

QString decode_cp1252(QByteArrayView bytes) {
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        *out++ = (b >= 0x80 && b < 0xA0) ? QChar(kCp1252From0x80[b - 0x80]) : QChar(b);
    }
    return text;
}

// Every JSON string (names and values alike) whose bytes are not UTF-8 re-encoded from
// Windows-1252. Outside its strings JSON is ASCII, and escapes are ASCII too, so each string can
// be decoded whole, escapes and all, before Qt's parser undoes the escapes.
QByteArray strings_as_utf8(const QByteArray& json) {
    QByteArray out;
    qsizetype copied = 0;  // json[0, copied) is already in out
    const qsizetype n = json.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (json[i] != '"') continue;
        const qsizetype start = ++i;
        bool high = false;
        for (; i < n && json[i] != '"'; ++i) {
            if (json[i] == '\\') {
                ++i;
            } else if (static_cast<unsigned char>(json[i]) >= 0x80) {
                high = true;
            }
        }
        const qsizetype end = std::min(i, n);
        const QByteArrayView body(json.constData() + start, end - start);
        if (!high || body.isValidUtf8()) continue;
        out.append(json.constData() + copied, start - copied);
        out.append(decode_cp1252(body).toUtf8());
        copied = end;
    }
    if (copied == 0) return json;
    out.append(json.constData() + copied, n - copied);
    return out;
}

}  // namespace

QString decode_tag_text(QByteArrayView bytes) {
    return bytes.isValidUtf8() ? QString::fromUtf8(bytes) : decode_cp1252(bytes);
}

// --- probe document
// -------------------------------------------------------------------------------

namespace {

// One step into the document: a member of an object by name, or an element of an array by index.
using PathStep = std::variant<std::string_view, std::size_t>;

// Qt's JSON objects keep their members sorted by name, but tags must come out in the order the
// probe printed them. nlohmann's parser, fed to these events, recovers the order of one object's
// member names. Its own ordered_json would too, but it looks each name up among all earlier ones,
// and an album can carry tens of thousands of tags: a set keeps this linear.
class MemberOrder final : public nlohmann::json_sax<nlohmann::json> {
  public:
    explicit MemberOrder(std::vector<PathStep> target) : target_(std::move(target)) {}

    // The names of the object at the target path, each once, in first-appearance order; of its
    // last appearance when the path itself repeats, as Qt keeps the last of duplicate names.
    QStringList names;

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }

    bool start_object(std::size_t) override { return open(true); }
    bool key(string_t& name) override {
        Frame& f = stack_.back();
        f.key = name;
        if (f.is_target && seen_.insert(name).second) names << QString::fromStdString(name);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    struct Frame {
        bool object;
        bool on_path;          // the path from the root to here is a beginning of the target's
        bool is_target;        // ... and all of it
        std::string key;       // an object's member under way
        std::size_t next = 0;  // an array's element under way
    };

    bool value() {
        if (!stack_.empty() && !stack_.back().object) ++stack_.back().next;
        return true;
    }

    bool open(bool object) {
        bool on_path = true;
        if (!stack_.empty()) {
            const Frame& parent = stack_.back();
            const std::size_t depth = stack_.size() - 1;
            const PathStep step =
                parent.object ? PathStep(std::string_view(parent.key)) : PathStep(parent.next);
            on_path = parent.on_path && depth < target_.size() && target_[depth] == step;
        }
        const bool is_target = object && on_path && stack_.size() == target_.size();
        if (is_target) {
            names.clear();
            seen_.clear();
        }
        stack_.push_back({object, on_path, is_target, {}, 0});
        return true;
    }

    bool close() {
        stack_.pop_back();
        return value();
    }

    std::vector<PathStep> target_;
    std::vector<Frame> stack_;
    std::unordered_set<std::string> seen_;
};

}  // namespace

ProbeInfo parse_probe_output(const QByteArray& raw) {
    const QByteArray json = strings_as_utf8(raw);
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return {};
    const QJsonObject root = doc.object();

    ProbeInfo info;
    std::optional<qsizetype> audio_index;
    const QJsonArray streams = root.value(QLatin1String("streams")).toArray();
    for (qsizetype i = 0; i < streams.size(); ++i) {
        const QJsonObject stream = streams.at(i).toObject();
        const QJsonValue type = stream.value(QLatin1String("codec_type"));
        if (type.isString() && type.toString() == QLatin1String("audio")) {
            info.stream = stream;
            audio_index = i;
            break;
        }
    }
    info.format = root.value(QLatin1String("format")).toObject();

    QJsonObject tags = info.format.value(QLatin1String("tags")).toObject();
    std::vector<PathStep> path{std::string_view("format"), std::string_view("tags")};
    if (tags.isEmpty() && audio_index) {
        tags = info.stream.value(QLatin1String("tags")).toObject();
        path = {std::string_view("streams"), static_cast<std::size_t>(*audio_index),
                std::string_view("tags")};
    }
    if (tags.isEmpty()) return info;
    MemberOrder order(std::move(path));
    // The two parsers agree on any document Qt accepts; should they ever not, sorted order beats
    // losing tags.
    if (!nlohmann::json::sax_parse(json.constData(), json.constData() + json.size(), &order) ||
        order.names.size() != tags.size()) {
        order.names = tags.keys();
    }
    info.tags.reserve(static_cast<std::size_t>(order.names.size()));
    for (const QString& name : order.names) info.tags.emplace_back(name, tags.value(name));
    return info;
}

}  // namespace orv::report
