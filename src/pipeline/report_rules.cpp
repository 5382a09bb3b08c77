/*
 * Holds the rules that turn raw tool output into the report: number formatting, tag naming,
 * reading of probe values, and the search for the loudness figure. parse_probe_output reduces the
 * probe's JSON to one audio stream, the format object and the tags in printed order;
 * decode_tool_lines splits tool output into lines of the kind find_integrated_loudness searches.
 * build_report_lines then combines these results with the measures, using the json_ readers and
 * the formatters, and encode_report makes the final bytes. Unreadable tool output gives an empty
 * result, whereas a single bad number in readable JSON throws BadProbeValue. No function keeps
 * changeable state between calls.
 */
#include "pipeline/report_rules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringDecoder>
#include <QVariant>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "common/errors.h"
#include "pipeline/paths.h"

namespace orv::pipeline {

// --- numbers as text -----------------------------------------------------------------------------

namespace {

// Room for the longest fixed-point double (about 310 digits before the point) with the few
// decimals the report uses.
constexpr std::size_t kNumberBufferChars = 400;
// Caps the decimals so that the result fits the buffer in fixed_decimals: sign, about 310 digits,
// point and 40 decimals stay well below 440 characters.
constexpr int kMaxDecimals = 40;

constexpr qint64 kHundredthsPerMinute = 6000;
// Beyond this many seconds the duration no longer fits 64-bit hundredths exactly; such values are
// nonsense from a broken file, printed approximately rather than refused.
constexpr double kExactDurationLimitSeconds = 1e15;

// Rounds towards minus infinity, where C++ division cuts towards zero. For -1234 / 6000 the
// quotient is 0 with a remainder, and the signs differ, so the result is -1. b must not be zero;
// the callers pass positive constants.
qint64 floor_div(qint64 a, qint64 b) {
    qint64 q = a / b;
    if (a % b != 0 && ((a < 0) != (b < 0))) --q;
    return q;
}

// Pads to two digits but does not cut: 5 gives "05" and 125 gives "125". Negative minutes are
// printed plainly, which keeps padding zeros away from the minus sign.
QString two_digit_minutes(qint64 minutes) {
    if (minutes < 0) return QString::number(minutes);
    return QStringLiteral("%1").arg(minutes, 2, 10, QLatin1Char('0'));
}

}  // namespace

// std::to_chars ignores the locale, so the decimal separator is a point on every machine.
// format_duration depends on that when it looks for the '.'.
QString fixed_decimals(double v, int decimals) {
    std::array<char, kNumberBufferChars + kMaxDecimals> buf{};
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed,
                                 std::clamp(decimals, 0, kMaxDecimals));
    if (r.ec != std::errc()) return QString::number(v, 'f', decimals);
    return QString::fromLatin1(buf.data(), r.ptr - buf.data());
}

// Gives the fewest digits that read back as the same double, so 0.1 prints as "0.1". This form is
// short even for extreme values, which use an exponent, so 64 characters are enough.
QString shortest_double(double v) {
    std::array<char, 64> buf{};
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v);
    return QString::fromLatin1(buf.data(), r.ptr - buf.data());
}

QString format_duration(double seconds) {
    // Infinity and NaN must not reach the integer path, which expects digits around a point.
    if (!std::isfinite(seconds) || std::fabs(seconds) >= kExactDurationLimitSeconds) {
        const double minutes = std::floor(seconds / 60.0);
        // The seconds are padded to five characters, as in "05.00". At the limit itself, 1e15
        // seconds gives 16666666666666 minutes and 40 seconds, printed as "16666666666666:40.00".
        return fixed_decimals(minutes, 0) + QLatin1Char(':') +
               fixed_decimals(seconds - minutes * 60.0, 2).rightJustified(5, QLatin1Char('0'));
    }
    // Round once, exactly, by the same rule as every other decimal, then split whole hundredths.
    const QString rounded = fixed_decimals(seconds, 2);  // e.g. "-12.34"
    // The point is present because two decimals were asked for and the value is finite here.
    const qsizetype point = rounded.indexOf(QLatin1Char('.'));
    const bool negative = rounded.startsWith(QLatin1Char('-'));
    // Reads the digits without their sign and applies it afterwards. Taking the sign from the
    // whole part would lose it for "-0.50", whose whole part is zero. Below the limit the product
    // stays under about 1e17, well inside 64 bits.
    qint64 hundredths =
        rounded.mid(negative ? 1 : 0, point - (negative ? 1 : 0)).toLongLong() * 100 +
        rounded.mid(point + 1).toLongLong();
    if (negative) hundredths = -hundredths;
    // Flooring keeps the rest between 0 and 5999. 83.456 becomes "83.46", then 8346 hundredths,
    // minute 1 and rest 2346: "01:23.46". 59.999 rounds to 6000 hundredths and carries into
    // "01:00.00" instead of showing 60 seconds. -12.34 gives minute -1 and rest 4766: "-1:47.66".
    const qint64 minutes = floor_div(hundredths, kHundredthsPerMinute);
    const qint64 rest = hundredths - minutes * kHundredthsPerMinute;
    return two_digit_minutes(minutes) + QLatin1Char(':') +
           QStringLiteral("%1.%2")
               .arg(rest / 100, 2, 10, QLatin1Char('0'))
               .arg(rest % 100, 2, 10, QLatin1Char('0'));
}

// --- names
// ----------------------------------------------------------------------------------------

namespace {

// Cased as Unicode has it: upper, lower and title-case letters, plus the few other characters that
// change under case mapping (circled letters, Roman numerals).
bool is_cased(char32_t c) {
    switch (QChar::category(c)) {
        case QChar::Letter_Uppercase:
        case QChar::Letter_Lowercase:
        case QChar::Letter_Titlecase:
            return true;
        default:
            // Digits, punctuation and letters of scripts without case map to themselves both ways
            // and so count as not cased.
            return QChar::toLower(c) != c || QChar::toUpper(c) != c;
    }
}

// Writes a surrogate pair when the code point lies outside the basic plane, which a single QChar
// could not hold.
void append_code_point(QString& out, char32_t c) {
    out += QString::fromUcs4(&c, 1);
}

bool is_space(QChar c) {
    return c.isSpace();
}

// Splits at runs of Unicode white space, dropping empty words.
QStringList words_of(const QString& s) {
    QStringList words;
    qsizetype start = -1;
    // Runs one step past the last character so that a word ending at the end of the string is
    // stored too. A start of -1 means the scan is between words.
    for (qsizetype i = 0; i <= s.size(); ++i) {
        const bool boundary = i == s.size() || is_space(s[i]);
        if (boundary) {
            if (start >= 0) words << s.mid(start, i - start);
            start = -1;
        } else if (start < 0) {
            start = i;
        }
    }
    return words;
}

}  // namespace

// Copies the string while remembering whether the previous code point was cased. Whatever is not
// cased starts a new word, the apostrophe included: "don't" becomes "Don'T".
QString title_case(const QString& s) {
    QString out;
    out.reserve(s.size());
    bool previous_cased = false;
    for (qsizetype i = 0; i < s.size();) {
        char32_t c = s[i].unicode();
        qsizetype len = 1;
        // Joins a valid surrogate pair into one code point. A lone surrogate fails this test,
        // counts as not cased and is copied unchanged.
        if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(s[i], s[i + 1]);
            len = 2;
        }
        const bool cased = is_cased(c);
        if (!cased) {
            out += s.mid(i, len);
        } else if (previous_cased) {
            // The full mapping: some letters lower-case to two characters.
            out += QString::fromUcs4(&c, 1).toLower();
        } else {
            // Title case is not the same as upper case for a few letters: U+01C6 becomes U+01C5
            // here, where upper-casing would give U+01C4.
            append_code_point(out, QChar::toTitleCase(c));
        }
        previous_cased = cased;
        i += len;
    }
    return out;
}

bool has_report_extension(const QString& file_name, env::Os os) {
    const QString ext = split_name(file_name).ext;
    // Case counts only for Os::Other, so "song.TXT" matches ".txt" on the remaining systems.
    const Qt::CaseSensitivity cs = os == env::Os::Other ? Qt::CaseSensitive : Qt::CaseInsensitive;
    return ext.compare(QLatin1String(".txt"), cs) == 0;
}

// --- probe members
// --------------------------------------------------------------------------------

namespace {

// Qt keeps JSON numbers without fraction or exponent as 64-bit integers; others are doubles.
bool holds_integer(const QJsonValue& v) {
    // isDouble() is true for both kinds of number; the variant's type tells them apart.
    return v.isDouble() && v.toVariant().typeId() == QMetaType::LongLong;
}

// Builds messages such as "Bit rate from ffprobe is not a whole number: 'abc'". Being noreturn, it
// lets the readers below go on as if the check had passed.
[[noreturn]] void throw_not_a_number(const char* what, const QJsonValue& v, const char* kind) {
    throw Error(ErrorKind::BadProbeValue, std::string(what) + " from ffprobe is not " + kind +
                                              ": '" + json_text(v).toStdString() + "'");
}

}  // namespace

// Decides whether a member earns a line in the report. A numeric zero and an empty string count as
// absent, but the string "0" and the boolean false count as present.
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

// Integers are printed from their 64-bit value, since a detour through double would lose digits
// above 2^53. Null and undefined give an empty string; arrays and objects give compact JSON on one
// line.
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

// Accepts a JSON number, whose fraction is cut towards zero (44100.7 gives 44100), or a string
// with an optional sign and ASCII digits. The string form is stricter: "44100.7" throws, as do an
// empty string and a sign alone.
qint64 json_whole_number(const QJsonValue& v, const char* what) {
    if (holds_integer(v)) return v.toInteger();
    if (v.isDouble()) {
        const double cut = std::trunc(v.toDouble());
        // 2^63 itself does not fit; every double below it in magnitude does.
        constexpr double kLimit = 9223372036854775808.0;
        // Written as a negated range so that NaN, for which every comparison is false, is refused
        // too. The cast below would be undefined for a value outside the range.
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
        // Tests before multiplying, because signed overflow is undefined. With value at
        // -922337203685477580, digit 8 passes and gives exactly -2^63; for digit 9 the bound
        // becomes -922337203685477579 and the value is refused.
        if (value < (std::numeric_limits<qint64>::min() + digit) / 10) {
            throw_not_a_number(what, v, "a 64-bit whole number");
        }
        value = value * 10 - digit;
    }
    if (!negative) {
        // -2^63 has no positive counterpart, so "9223372036854775808" without a minus sign must be
        // refused before the negation.
        if (value == std::numeric_limits<qint64>::min())
            throw_not_a_number(what, v, "a 64-bit whole number");
        value = -value;
    }
    return value;
}

// Checks the string's whole shape by hand first, because std::from_chars alone would accept "inf"
// and "nan" and stop silently at trailing text.
double json_real_number(const QJsonValue& v, const char* what) {
    if (v.isDouble()) return v.toDouble();
    if (!v.isString()) throw_not_a_number(what, v, "a number");
    const QString text = v.toString().trimmed();
    // Decimal or exponent notation only: no "inf", "nan", hexadecimal or digit separators.
    qsizetype i = 0;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) ++i;
    // std::from_chars does not take a leading plus sign, so it is left out of the text handed
    // over.
    const qsizetype number_start = text.startsWith(QLatin1Char('+')) ? 1 : 0;
    int mantissa_digits = 0;
    // Moves i past a run of ASCII digits and returns its length, so a zero tells the caller that
    // digits are missing.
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
    // One digit on either side of the point is enough: "5." and ".5" pass, "." does not.
    bool ok = mantissa_digits > 0;
    if (ok && i < text.size() && (text[i] == QLatin1Char('e') || text[i] == QLatin1Char('E'))) {
        ++i;
        if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) ++i;
        // An exponent mark must be followed by digits, so "1e" and "1e+" are refused.
        ok = digits() > 0;
    }
    if (!ok || i != text.size()) throw_not_a_number(what, v, "a number");
    const QByteArray latin = text.mid(number_start).toLatin1();
    double value = 0.0;
    const auto r = std::from_chars(latin.constData(), latin.constData() + latin.size(), value);
    // Well-formed text can still be out of range for a double, such as "1e999".
    if (r.ec != std::errc() || !std::isfinite(value))
        throw_not_a_number(what, v, "a finite number");
    return value;
}

// --- probe document
// -------------------------------------------------------------------------------

namespace {

// Qt's JSON objects keep their members sorted by name, but tags must come out in the order the
// probe printed them. This walks the raw text (already accepted by Qt's parser, so it is valid) to
// recover the order of one object's member names.
class MemberOrder {
  public:
    // Keeps pointers into the caller's byte array, which must outlive this object and stay
    // unchanged. A byte-order mark is stepped over because the walk expects white space or '{'
    // first.
    explicit MemberOrder(const QByteArray& json) : p_(json.constData()), end_(p_ + json.size()) {
        if (end_ - p_ >= 3 && QByteArrayView(p_, 3) == QByteArrayView("\xEF\xBB\xBF")) p_ += 3;
    }

    // Names of root[outer][inner] in first-appearance order, or nullopt if the walk fails.
    std::optional<QStringList> names_at(const QString& outer, const QString& inner) {
        // Each search runs to the end of its object before p_ is set back to the member found. The
        // cursor is not rewound to the start of the document, so one MemberOrder serves one call.
        skip_ws();
        const char* outer_at = last_object_member(outer);
        if (!outer_at) return std::nullopt;
        p_ = outer_at;
        const char* inner_at = last_object_member(inner);
        if (!inner_at) return std::nullopt;
        p_ = inner_at;
        QStringList names;
        const bool ok = for_each_member([&](const QString& name) {
            // A repeated name keeps its first position, while its value is later taken from Qt's
            // object. Tags b=1, a=2, b=3 come out as b=3, a=2.
            if (!names.contains(name)) names << name;
            return skip_value();
        });
        if (!ok) return std::nullopt;
        return names;
    }

  private:
    // With p_ at an object, returns where the value of its last member called `name` starts when
    // that value is an object (Qt keeps the last of duplicate names), else nullptr.
    const char* last_object_member(const QString& name) {
        const char* found = nullptr;
        const bool ok = for_each_member([&](const QString& key) {
            // A later duplicate that is not an object clears the earlier find, since the later
            // value is the one that counts.
            if (key == name) found = (p_ < end_ && *p_ == '{') ? p_ : nullptr;
            return skip_value();
        });
        return ok ? found : nullptr;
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
            // A callback that returns false ends the walk, and the failure passes up through all
            // nested levels.
            if (!on_member(name)) return false;
            skip_ws();
            if (p_ < end_ && *p_ == ',') {
                ++p_;
                // After a comma the loop needs another name, so a trailing comma before '}' fails
                // in read_name.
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
        // The token still has both quotes. The plain case strips them; the escaped case needs
        // them, and is wrapped in an array because Qt's reader takes a document, not a bare
        // string.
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

    // Can work byte by byte on UTF-8, because the bytes of a multi-byte character are all 0x80 or
    // above and cannot be mistaken for a quote or backslash.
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

    // Moves p_ just past one value of whatever type, calling itself for nested values, so the
    // recursion is as deep as the nesting.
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
            // A bare value has no closing mark, so it runs up to the next delimiter or white
            // space, which is left for the caller to read.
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

    // The shared cursor: every method reads from it and leaves it where the next step begins. It
    // is compared with end_ before each read.
    const char* p_;
    const char* end_;
};

}  // namespace

ProbeInfo parse_probe_output(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    // Output that is not a JSON object yields an empty ProbeInfo, not an exception; the report
    // then simply lacks the probe's lines.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return {};
    const QJsonObject root = doc.object();

    ProbeInfo info;
    // Takes the first stream of type audio, so a cover picture listed ahead of it as a video
    // stream is passed over. With no audio stream, info.stream stays empty.
    for (const QJsonValue& s : root.value(QLatin1String("streams")).toArray()) {
        const QJsonObject stream = s.toObject();
        const QJsonValue type = stream.value(QLatin1String("codec_type"));
        if (type.isString() && type.toString() == QLatin1String("audio")) {
            info.stream = stream;
            break;
        }
    }
    info.format = root.value(QLatin1String("format")).toObject();

    const QJsonObject tags = info.format.value(QLatin1String("tags")).toObject();
    if (tags.isEmpty()) return info;
    std::optional<QStringList> order =
        MemberOrder(json).names_at(QStringLiteral("format"), QStringLiteral("tags"));
    // The walk agrees with Qt on any document Qt accepts; should it ever not, sorted order beats
    // losing tags.
    if (!order || order->size() != tags.size()) order = tags.keys();
    for (const QString& name : *order) info.tags.emplace_back(name, tags.value(name));
    return info;
}

// --- loudness
// -------------------------------------------------------------------------------------

std::optional<QStringList> decode_tool_lines(const QByteArray& bytes,
                                             QStringConverter::Encoding encoding) {
    // Stateless: a sequence cut short at the end is an error, not state kept for more input.
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    // nullopt means that the bytes are not text in this encoding, or that Qt has no decoder for
    // it; an empty list means that there was no output.
    if (!decoder.isValid()) return std::nullopt;
    const QString text = decoder.decode(bytes);
    // Must follow the assignment to text: decode() converts only when its result becomes a string,
    // and errors are recorded then.
    if (decoder.hasError()) return std::nullopt;

    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // CR, LF and CR LF each end a line, so status lines overwritten by CR come apart as well.
        // "a\r\nb\rc\n" gives a, b, c; empty lines in between are kept.
        if (c != QLatin1Char('\n') && c != QLatin1Char('\r')) continue;
        lines << text.mid(start, i - start);
        if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) ++i;
        start = i + 1;
    }
    // Adds a last line without a line ending; text that ends in one gets no extra empty line.
    if (start < text.size()) lines << text.mid(start);
    return lines;
}

std::optional<QString> find_integrated_loudness(const QStringList& lines) {
    static const QString kHeading = QStringLiteral("Integrated loudness");
    qsizetype heading = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // No early exit: the last heading wins, so the same words earlier in the output do not
        // hide the final summary.
        if (lines[i].contains(kHeading)) heading = i;
    }
    if (heading < 0) return std::nullopt;

    const QString line = lines[heading].trimmed();
    const QStringList words = words_of(line);
    // Handles the value on the heading's own line: "Integrated loudness: -14.0 LUFS" has four
    // words and gives "-14.0".
    if (line.endsWith(QLatin1String("LUFS")) && words.size() > 2) return words[words.size() - 2];

    for (qsizetype i = heading + 1; i < lines.size(); ++i) {
        const QString trimmed = lines[i].trimmed();
        if (!trimmed.startsWith(QLatin1String("I:"))) continue;
        const QStringList value_words = words_of(trimmed);
        if (value_words.size() < 2) return std::nullopt;
        // The value stands before its unit: "I: -14.0 LUFS" gives "-14.0". It is returned as text
        // and not checked to be a number.
        return value_words[value_words.size() - 2];
    }
    return std::nullopt;
}

// --- the report
// -----------------------------------------------------------------------------------

namespace {

// Needed before encode_report, which would otherwise make CR CR LF out of a CR LF already in the
// text.
QString one_line_ending(QString s) {
    return s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
}

}  // namespace

// Adds lines strictly in report order and skips members that json_present rejects. The number
// readers may throw part way through; the lines gathered so far are then discarded with the list.
QStringList build_report_lines(const QString& file_name, const ProbeInfo& probe,
                               const Loudness& loudness, const AnalysisMetrics& metrics) {
    const QJsonObject& stream = probe.stream;
    const QJsonObject& format = probe.format;
    auto member = [](const QJsonObject& o, const char* name) {
        return o.value(QLatin1String(name));
    };

    QStringList lines;
    lines << QStringLiteral("File: ") + file_name;

    if (const QJsonValue codec = member(stream, "codec_long_name"); json_present(codec)) {
        QString line = QStringLiteral("Codec: ") + json_text(codec);
        if (const QJsonValue profile = member(stream, "profile"); json_present(profile)) {
            line += QStringLiteral(" (") + json_text(profile) + QLatin1Char(')');
        }
        lines << line;
    }
    // The long name is preferred and the short one is a fallback, so at most one format line
    // appears.
    if (const QJsonValue name = member(format, "format_long_name"); json_present(name)) {
        lines << QStringLiteral("Format: ") + json_text(name);
    } else if (const QJsonValue short_name = member(format, "format_name");
               json_present(short_name)) {
        lines << QStringLiteral("Format: ") + json_text(short_name);
    }
    if (const QJsonValue v = member(format, "bit_rate"); json_present(v)) {
        const qint64 bits_per_second = json_whole_number(v, "Bit rate");
        // Whole kilobits, rounded down: 128999 prints as 128.
        lines << QStringLiteral("Bitrate: ") + QString::number(floor_div(bits_per_second, 1000)) +
                     QStringLiteral(" kbps");
    }
    if (const QJsonValue v = member(stream, "sample_rate"); json_present(v)) {
        const double hz = static_cast<double>(json_whole_number(v, "Sample rate"));
        lines << QStringLiteral("Sample Rate: ") + fixed_decimals(hz / 1000.0, 1) +
                     QStringLiteral(" kHz");
    }
    if (const QJsonValue v = member(stream, "channels"); json_present(v)) {
        const QJsonValue layout = member(stream, "channel_layout");
        // The count is parsed only when no layout text is available: 2 channels without a layout
        // print as "2".
        const QString text = layout.isString() && !layout.toString().isEmpty()
                                 ? layout.toString()
                                 : QString::number(json_whole_number(v, "Channel count"));
        lines << QStringLiteral("Channels: ") + text;
    }
    if (const QJsonValue v = member(stream, "bits_per_sample"); json_present(v)) {
        // Lossy codecs have no fixed sample size and report 0; as the string "0" that would pass
        // json_present.
        if (json_whole_number(v, "Bits per sample") > 0) {
            lines << QStringLiteral("Bit Depth: ") + json_text(v) + QStringLiteral(" bit");
        }
    }
    if (const QJsonValue v = member(format, "size"); json_present(v)) {
        constexpr double kBytesPerMiB = 1048576.0;
        // Divides by 2^20, so 5242880 bytes print as "5.0 MB".
        const double bytes = static_cast<double>(json_whole_number(v, "Size"));
        lines << QStringLiteral("Size: ") + fixed_decimals(bytes / kBytesPerMiB, 1) +
                     QStringLiteral(" MB");
    }
    if (const QJsonValue v = member(format, "duration"); json_present(v)) {
        lines << QStringLiteral("Duration: ") + format_duration(json_real_number(v, "Duration"));
    }

    QString lyrics;
    for (const auto& [name, value] : probe.tags) {
        const QString lower = name.toLower();
        if (lower == QLatin1String("lyrics") || lower == QLatin1String("unsyncedlyrics")) {
            // Kept aside for the end of the report; a later matching tag replaces an earlier one.
            lyrics = json_text(value);
            continue;
        }
        QString label = name;
        // Underscores become spaces for reading only: "album_artist" is shown as "Album Artist".
        label.replace(QLatin1Char('_'), QLatin1Char(' '));
        lines << title_case(label) + QStringLiteral(": ") + one_line_ending(json_text(value));
    }

    switch (loudness.kind) {
        case Loudness::Kind::Measured:
            lines << QStringLiteral("Loudness (Integrated): ") + loudness.value +
                         QStringLiteral(" LUFS");
            break;
        case Loudness::Kind::CouldNotMeasure:
            lines << QStringLiteral("Loudness: (could not measure)");
            break;
        // Nothing is written here, so the reader sees a gap only for CouldNotMeasure.
        case Loudness::Kind::NotFound:
            break;
    }

    // The empty entry becomes a blank line once the entries are joined.
    lines << QString() << QStringLiteral("=== Analysis Metrics ===");
    lines << QStringLiteral("Tempo: ~") + fixed_decimals(metrics.tempo, 1) + QStringLiteral(" BPM");
    // The key is optional, and without one its line is left out; the other measures are printed
    // unconditionally.
    if (metrics.key) {
        lines << QStringLiteral("Key: ") + QString::fromStdString(*metrics.key) +
                     QStringLiteral(" (approx.)");
    }
    lines << QStringLiteral("Avg RMS Energy: ") + fixed_decimals(metrics.avg_rms_db, 1) +
                 QStringLiteral(" dB");
    lines << QStringLiteral("Spectral Centroid (brightness): ") +
                 fixed_decimals(metrics.avg_centroid, 0) + QStringLiteral(" Hz");
    lines << QStringLiteral("Spectral Rolloff (85% energy): ") +
                 fixed_decimals(metrics.rolloff, 0) + QStringLiteral(" Hz");
    lines << QStringLiteral("Zero-Crossing Rate: ") + fixed_decimals(metrics.zcr, 4);
    lines << QStringLiteral("Crest Factor (Peak/RMS): ") + fixed_decimals(metrics.crest, 2);
    lines << QStringLiteral("Peak Amplitude: ") + fixed_decimals(metrics.peak, 3);

    if (!lyrics.isEmpty()) {
        lines << QStringLiteral("\n=== Lyrics ===");
        // Trimming removes blank lines around the lyrics, while those between verses stay.
        lines << one_line_ending(lyrics).trimmed();
    }
    return lines;
}

QByteArray encode_report(const QStringList& lines, env::Os os) {
    QString text = lines.join(QLatin1Char('\n'));
    // Must come after the join, so that separators and line feeds inside tags or lyrics get the
    // same ending.
    if (os == env::Os::Windows) text.replace(QLatin1String("\n"), QLatin1String("\r\n"));
    return text.toUtf8();
}

}  // namespace orv::pipeline
