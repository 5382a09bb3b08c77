#include "report/probe_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSet>
#include <QVariant>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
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
    const QString text = v.toString().trimmed();
    qsizetype i = 0;
    const bool negative = i < text.size() && text[i] == QLatin1Char('-');
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) ++i;
    if (i == text.size()) throw_not_a_number(what, v, "a whole number");
    // Accumulate negatively so the most negative value fits too.
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') throw_not_a_number(what, v, "a whole number");
        const int digit = c - u'0';
        if (value < (std::numeric_limits<qint64>::min() + digit) / 10) {
            throw_not_a_number(what, v, "a 64-bit whole number");
        }
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == std::numeric_limits<qint64>::min())
            throw_not_a_number(what, v, "a 64-bit whole number");
        value = -value;
    }
    return value;
}

double json_real_number(const QJsonValue& v, const char* what) {
    if (v.isDouble()) return v.toDouble();
    if (!v.isString()) throw_not_a_number(what, v, "a number");
    const QString text = v.toString().trimmed();
    // Decimal or exponent notation only: no "inf", "nan", hexadecimal or digit separators.
    qsizetype i = 0;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) ++i;
    const qsizetype number_start = text.startsWith(QLatin1Char('+')) ? 1 : 0;
    int mantissa_digits = 0;
    auto digits = [&] {
        int n = 0;
        while (i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'))
            ++i, ++n;
        return n;
    };
    mantissa_digits += digits();
    if (i < text.size() && text[i] == QLatin1Char('.')) {
        ++i;
        mantissa_digits += digits();
    }
    bool ok = mantissa_digits > 0;
    if (ok && i < text.size() && (text[i] == QLatin1Char('e') || text[i] == QLatin1Char('E'))) {
        ++i;
        if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) ++i;
        ok = digits() > 0;
    }
    if (!ok || i != text.size()) throw_not_a_number(what, v, "a number");
    const QByteArray latin = text.mid(number_start).toLatin1();
    double value = 0.0;
    const auto r = std::from_chars(latin.constData(), latin.constData() + latin.size(), value);
    if (r.ec != std::errc() || !std::isfinite(value))
        throw_not_a_number(what, v, "a finite number");
    return value;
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
using PathStep = std::variant<QLatin1StringView, qsizetype>;

// Qt's JSON objects keep their members sorted by name, but tags must come out in the order the
// probe printed them. This walks the raw text (already accepted by Qt's parser, so it is valid) to
// recover the order of one object's member names, in time linear in the text: an album can carry
// tens of thousands of tags.
class MemberOrder {
  public:
    explicit MemberOrder(const QByteArray& json) : p_(json.constData()), end_(p_ + json.size()) {
        if (end_ - p_ >= 3 && QByteArrayView(p_, 3) == QByteArrayView("\xEF\xBB\xBF")) p_ += 3;
    }

    // Names of the object at `path` from the root, each once, in first-appearance order; nullopt
    // if the walk fails.
    std::optional<QStringList> names_at(const std::vector<PathStep>& path) {
        skip_ws();
        for (const PathStep& step : path) {
            const char* at = std::holds_alternative<qsizetype>(step)
                                 ? element(std::get<qsizetype>(step))
                                 : last_member(std::get<QLatin1StringView>(step));
            if (!at) return std::nullopt;
            p_ = at;
        }
        QStringList names;
        QSet<QString> seen;
        const bool ok = for_each_member([&](const QString& name) {
            if (!seen.contains(name)) {
                seen.insert(name);
                names << name;
            }
            return skip_value();
        });
        if (!ok) return std::nullopt;
        return names;
    }

  private:
    // With p_ at an object, where the value of its last member called `name` starts (Qt keeps the
    // last of duplicate names), else nullptr.
    const char* last_member(QLatin1StringView name) {
        const char* found = nullptr;
        const bool ok = for_each_member([&](const QString& key) {
            if (key == name) found = p_;
            return skip_value();
        });
        return ok ? found : nullptr;
    }

    // With p_ at an array, where its element `index` starts, else nullptr.
    const char* element(qsizetype index) {
        if (p_ >= end_ || *p_ != '[') return nullptr;
        ++p_;
        for (qsizetype i = 0;; ++i) {
            skip_ws();
            if (p_ >= end_ || *p_ == ']') return nullptr;
            if (i == index) return p_;
            if (!skip_value()) return nullptr;
            skip_ws();
            if (p_ >= end_ || *p_ != ',') return nullptr;
            ++p_;
        }
    }

    // With p_ at '{', calls on_member(name) with p_ at each member's value; on_member must move p_
    // past the value. Leaves p_ after the closing '}'.
    template <class F>
    bool for_each_member(F&& on_member) {
        if (p_ >= end_ || *p_ != '{') return false;
        ++p_;
        skip_ws();
        if (p_ < end_ && *p_ == '}') return ++p_, true;
        while (p_ < end_) {
            QString name;
            if (!read_name(name)) return false;
            skip_ws();
            if (p_ >= end_ || *p_ != ':') return false;
            ++p_;
            skip_ws();
            if (!on_member(name)) return false;
            skip_ws();
            if (p_ < end_ && *p_ == ',') {
                ++p_;
                skip_ws();
                continue;
            }
            if (p_ < end_ && *p_ == '}') return ++p_, true;
            return false;
        }
        return false;
    }

    bool read_name(QString& name) {
        const char* start = p_;
        if (!skip_string()) return false;
        const QByteArrayView token(start, p_ - start);
        if (!token.contains('\\')) {
            name = QString::fromUtf8(token.sliced(1, token.size() - 2));
            return true;
        }
        // Let Qt's reader undo the escapes, exactly as it did for the object's keys.
        const QJsonDocument doc =
            QJsonDocument::fromJson(QByteArray("[") + token.toByteArray() + QByteArray("]"));
        name = doc.array().at(0).toString();
        return true;
    }

    bool skip_string() {
        if (p_ >= end_ || *p_ != '"') return false;
        for (++p_; p_ < end_; ++p_) {
            if (*p_ == '\\') {
                ++p_;
            } else if (*p_ == '"') {
                ++p_;
                return true;
            }
        }
        return false;
    }

    bool skip_value() {
        if (p_ >= end_) return false;
        switch (*p_) {
            case '"':
                return skip_string();
            case '{':
                return for_each_member([&](const QString&) { return skip_value(); });
            case '[': {
                ++p_;
                skip_ws();
                if (p_ < end_ && *p_ == ']') return ++p_, true;
                while (p_ < end_) {
                    if (!skip_value()) return false;
                    skip_ws();
                    if (p_ < end_ && *p_ == ',') {
                        ++p_;
                        skip_ws();
                        continue;
                    }
                    if (p_ < end_ && *p_ == ']') return ++p_, true;
                    return false;
                }
                return false;
            }
            default:
                // Numbers, true, false, null.
                while (p_ < end_ && *p_ != ',' && *p_ != '}' && *p_ != ']' && !is_ws(*p_)) ++p_;
                return true;
        }
    }

    static bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    void skip_ws() {
        while (p_ < end_ && is_ws(*p_)) ++p_;
    }

    const char* p_;
    const char* end_;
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
    std::vector<PathStep> path{QLatin1StringView("format"), QLatin1StringView("tags")};
    if (tags.isEmpty() && audio_index) {
        tags = info.stream.value(QLatin1String("tags")).toObject();
        path = {QLatin1StringView("streams"), *audio_index, QLatin1StringView("tags")};
    }
    if (tags.isEmpty()) return info;
    std::optional<QStringList> order = MemberOrder(json).names_at(path);
    // The walk agrees with Qt on any document Qt accepts; should it ever not, sorted order beats
    // losing tags.
    if (!order || order->size() != tags.size()) order = tags.keys();
    info.tags.reserve(static_cast<std::size_t>(order->size()));
    for (const QString& name : *order) info.tags.emplace_back(name, tags.value(name));
    return info;
}

}  // namespace orv::report
