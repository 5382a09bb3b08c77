// The report's pure rules: number texts, durations, title-casing, names, the loudness reading and
// the probe document, each as a table of known answers.
#include "report/report_rules.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <cmath>
#include <optional>

#include "common/errors.h"

namespace orv::report {
namespace {

using env::Os;

// The digits come from the exact stored double, so only values that binary holds exactly can tie:
// 0.125 to two places gives 0.12 and 0.375 gives 0.38, each going to the even digit. The sign
// survives rounding to zero (-0.04 becomes -0.0), and 1e21 is written out in full rather than with
// an exponent.
TEST(ReportText, DecimalsRoundTheExactBinaryValueTiesToEven) {
    struct Case {
        double v;
        int decimals;
        const char* text;
    };
    const Case cases[] = {
        {2.5, 0, "2"},
        {3.5, 0, "4"},
        {-2.5, 0, "-2"},
        {0.125, 2, "0.12"},
        {0.375, 2, "0.38"},
        // 22.05 is stored a little above, 11.025 a little below: 22050 Hz and 11025 Hz.
        {22050 / 1000.0, 1, "22.1"},
        {11025 / 1000.0, 1, "11.0"},
        {44100 / 1000.0, 1, "44.1"},
        {120.04, 1, "120.0"},
        {0.1234567, 4, "0.1235"},
        {-0.04, 1, "-0.0"},
        {1e21, 0, "1000000000000000000000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fixed_decimals(c.v, c.decimals), QString::fromLatin1(c.text)) << c.v;
    }
    // shortest_double takes no digit count: it gives the fewest digits that read back as the same
    // double, and a whole number loses its point, so 120.0 becomes 120.
    EXPECT_EQ(shortest_double(0.1), "0.1");
    EXPECT_EQ(shortest_double(120.0), "120");
    EXPECT_EQ(shortest_double(-240.0), "-240");
}

// Rounding has to come first. 239.996 s rounds to 240.00 and then splits into 4 minutes and 0
// seconds; split first, it would leave 59.996 s, which prints as 60.00.
TEST(ReportText, DurationRoundsToHundredthsBeforeSplittingMinutes) {
    struct Case {
        double seconds;
        const char* text;
    };
    // Minutes are padded to two digits but have no upper limit and do not roll over into hours:
    // 3600 s is 60:00.00 and 6000.25 s is 100:00.25.
    const Case cases[] = {
        {192.45, "03:12.45"},  {65.5, "01:05.50"},
        {0.0, "00:00.00"},     {239.996, "04:00.00"},  // not the impossible 03:60.00
        {119.999, "02:00.00"}, {59.994, "00:59.99"},
        {0.125, "00:00.12"},  // a tie goes to the even digit
        {3600.0, "60:00.00"},  {6000.25, "100:00.25"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_duration(c.seconds), QString::fromLatin1(c.text)) << c.seconds;
    }
}

// The first letter after a character that is not a letter is raised and the letters following it
// are lowered. A digit or an apostrophe therefore starts a new word (A1B, Don'T), and spaces pass
// through unchanged. The digraph row needs the title-case form of the letter, which differs from
// its upper-case form.
TEST(ReportText, TitleCaseByCodePoint) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"ALBUM ARTIST", "Album Artist"},
        {"date", "Date"},
        {"encoded by", "Encoded By"},
        {"TRACKTOTAL", "Tracktotal"},
        {"a1b", "A1B"},
        {"don't", "Don'T"},
        {"ÉCOLE été", "École Été"},
        {"ǆemal", "ǅemal"},
        {"", ""},
        {"  x  ", "  X  "},
        // Deseret letters live outside the basic plane: surrogate pairs must be cased whole.
        {"\U00010428\U00010428 \U00010400", "\U00010400\U00010428 \U00010400"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(title_case(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
    }
}

// Case is ignored. Besides the two plain names, a language suffix counts only when it is a hyphen
// and exactly three ASCII letters.
TEST(ReportText, LyricsTagsByName) {
    for (const char* name :
         {"lyrics", "LYRICS", "UnsyncedLyrics", "lyrics-eng", "LYRICS-Deu", "lyrics-XXX"}) {
        EXPECT_TRUE(is_lyrics_tag(QString::fromUtf8(name))) << name;
    }
    // Each name misses by one detail: no suffix, two or four letters, a digit, a letter outside
    // ASCII, an underscore for the hyphen, or extra text in front.
    for (const char* name : {"lyricist", "lyrics-", "lyrics-en", "lyrics-engl", "lyrics-e1g",
                             "lyrics-\u00e9ng", "lyrics_eng", "xlyrics-eng", "unsynced"}) {
        EXPECT_FALSE(is_lyrics_tag(QString::fromUtf8(name))) << name;
    }
}

// The same name can get a different answer on each system: notes.TXT has the extension on Windows
// but not on Os::Other, where case counts. Only the last suffix is looked at, so a.txt.wav is not
// a match.
TEST(ReportText, TxtExtensionComparedAsTheFileSystemDoes) {
    struct Case {
        const char* name;
        Os os;
        bool is_txt;
    };
    const Case cases[] = {
        {"notes.txt", Os::Other, true},   {"notes.TXT", Os::Other, false},
        {"notes.TXT", Os::Windows, true}, {"notes.Txt", Os::Mac, true},
        {".txt", Os::Windows, false},  // a leading dot is not an extension
        {"a.txt.wav", Os::Other, false},  {"txt", Os::Mac, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(has_report_extension(QString::fromUtf8(c.name), c.os), c.is_txt) << c.name;
    }
}

// FFmpeg 5.1's standard error after a loudness pass over a file whose title is Latin-1: the tag is
// echoed byte for byte, as the file holds it.
const QByteArray kLatin1TitleRun =
    "Input #0, wav, from 'caf\xe9.wav':\n  Metadata:\n    title           : Caf\xe9 \x93live\x94\n"
    "  Duration: 00:00:01.00, bitrate: 705 kb/s\n"
    "[Parsed_ebur128_0 @ 0x5] t: 0.1 TARGET:-23 LUFS M:-120.7 S:-120.7 I: -70.0 LUFS LRA: 0.0 LU\r"
    "[Parsed_ebur128_0 @ 0x5] Summary:\n\n  Integrated loudness:\n    I:         -14.6 LUFS\n"
    "    Threshold: -24.6 LUFS\n\n  Loudness range:\n    LRA:         3.1 LU\n"
    "    Threshold: -34.6 LUFS\n    LRA low:   -16.4 LUFS\n    LRA high:  -13.3 LUFS\n";

// read_loudness works on raw bytes because the output may mix encodings: the figures are ASCII, so
// undecodable bytes elsewhere must not hide them. Integrated loudness and range are found
// independently, and a missing range still leaves a Measured result.
TEST(LoudnessOutput, ReadFromTheBytesWhateverElseTheyHold) {
    struct Case {
        const char* name;
        QByteArray err;
        Loudness::Kind kind;
        QString value;
        std::optional<double> range;
    };
    // Two literals need care. The byte array with \x00 in it is given its length, 4, since it
    // would otherwise end at the zero. The text after \x92 is a separate literal because the digit
    // 9 would be read as part of the hex escape. The row with two summaries expects
    // CouldNotMeasure and an empty value, not the figure of either part.
    const Case cases[] = {
        {"a Latin-1 tag echoed above the summary", kLatin1TitleRun, Loudness::Kind::Measured,
         "-14.6", 3.1},
        {"bytes that are no text at all around it",
         QByteArray("\xff\xfe\x00\x01", 4) + kLatin1TitleRun + "\xe2\x82", Loudness::Kind::Measured,
         "-14.6", 3.1},
        {"values on the heading lines",
         "  Integrated loudness: -17.3 LUFS\n  Loudness range: 5.0 LU\n", Loudness::Kind::Measured,
         "-17.3", 5.0},
        {"a kept tail that starts inside the frame log",
         "S:-120.7 I: -70.0 LUFS LRA: 0.0 LU\r  Integrated loudness:\n    I:  -9.0 LUFS\n",
         Loudness::Kind::Measured, "-9.0", std::nullopt},
        {"the frame log's LRA is not the summary's",
         "t: 0.1 M:-120.7 S:-120.7 I: -70.0 LUFS LRA: 0.0 LU\r",
         Loudness::Kind::NotFound,
         {},
         std::nullopt},
        {"a range that is no number",
         "  Loudness range:\n    LRA:  nan LU\n",
         Loudness::Kind::NotFound,
         {},
         std::nullopt},
        {"a value that is not ffmpeg's own ASCII",
         "  Integrated loudness:\n  I: \xe2\x88\x92"
         "9 LUFS\n",
         Loudness::Kind::NotFound,
         {},
         std::nullopt},
        {"nothing printed", "", Loudness::Kind::NotFound, {}, std::nullopt},
        // A stream whose rate changes part-way: one summary a part, the last one the quietest.
        {"a summary for each part of the stream",
         kLatin1TitleRun +
             kLatin1TitleRun.mid(kLatin1TitleRun.indexOf("[Parsed_ebur128_0 @ 0x5] S"))
                 .replace("0x5", "0x6")
                 .replace("-14.6", "-41.6"),
         Loudness::Kind::CouldNotMeasure,
         {},
         std::nullopt},
        {"a summary's first line echoed in a tag does not count",
         "    comment         : x\n                    : [Parsed_ebur128_0 @ 0x1] Summary:\n" +
             kLatin1TitleRun,
         Loudness::Kind::Measured, "-14.6", 3.1},
    };
    for (const Case& c : cases) {
        // Three checks follow for each row, so the trace puts the row's name into the message of
        // whichever one fails.
        SCOPED_TRACE(c.name);
        const Loudness loudness = read_loudness(c.err);
        EXPECT_EQ(loudness.kind, c.kind);
        EXPECT_EQ(loudness.value, c.value);
        // The range is compared as an exact double, so the text 3.1 must parse to the same value
        // as the literal; an absent range must be nullopt, not zero.
        EXPECT_EQ(loudness.loudness_range_lu, c.range);
    }
}

// This lower-level search takes lines already split and returns the number as text, without its
// unit. It has no value to offer until a heading has been seen, and a later heading replaces what
// an earlier one gave.
TEST(LoudnessOutput, ValueFromTheLastSummary) {
    struct Case {
        const char* name;
        QStringList lines;
        std::optional<QString> value;
    };
    // In the FFmpeg 5.1 row the first heading yields -70.0 and the second -22.2, so -22.2 is the
    // answer. The value line need not follow the heading directly: in the next row a Threshold
    // line stands between them and is skipped. An empty pair of braces stands for nullopt.
    const Case cases[] = {
        {"value on the heading line",
         {"[Parsed_ebur128_0 @ 0x1] Summary:", "  Integrated loudness: -17.3 LUFS"},
         "-17.3"},
        {"FFmpeg 5.1: empty first summary, value on the next line",
         {"  Integrated loudness:", "    I:         -70.0 LUFS", "    Threshold:   0.0 LUFS",
          "[Parsed_ebur128_0 @ 0x1] Summary:", "",
          "  Integrated loudness:", "    I:         -22.2 LUFS", "    Threshold: -32.2 LUFS"},
         "-22.2"},
        {"frame lines before the summary carry I: too",
         {"[Parsed_ebur128_0 @ 0x1] t: 0.1 M:-120.7 S:-120.7 I: -70.0 LUFS LRA: 0.0 LU",
          "  Integrated loudness:", "    Threshold: -32.2 LUFS", "    I:  -18.5 LUFS"},
         "-18.5"},
        {"two-word heading and no value line", {"Integrated loudness:", "Loudness range:"}, {}},
        {"value line without a value", {"Integrated loudness:", "  I:"}, {}},
        {"no heading at all", {"    I:         -17.0 LUFS", "done"}, {}},
        {"nothing printed", {}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(find_integrated_loudness(c.lines), c.value) << c.name;
}

// Presence depends on the JSON type as well as the value: the number 0 and the empty string count
// as absent, while the string "0", a single space and the boolean false count as present.
TEST(ProbeDocument, PresenceAndNumbersJudgedOnTheValueAsGiven) {
    struct Case {
        QJsonValue v;
        bool present;
    };
    const Case presence[] = {
        {QJsonValue(), false},
        {QJsonValue(QJsonValue::Undefined), false},
        {QString(), false},
        {0, false},
        {0.0, false},
        {QStringLiteral("0"), true},
        {QStringLiteral(" "), true},
        {false, true},
        {3, true},
    };
    for (const Case& c : presence)
        EXPECT_EQ(json_present(c.v), c.present) << json_text(c.v).toStdString();

    // Numbers held in strings may have white space around them and a leading plus sign.
    // parse_decimal, tested below, refuses both, so the two are not interchangeable.
    EXPECT_EQ(json_whole_number(QStringLiteral(" 44100\n"), "x"), 44100);
    EXPECT_EQ(json_whole_number(QStringLiteral("-7"), "x"), -7);
    EXPECT_EQ(json_whole_number(-7.9, "x"), -7);  // cut toward zero
    // The largest 64-bit value is still accepted; the list of refused texts below holds the number
    // one above it.
    EXPECT_EQ(json_whole_number(QStringLiteral("9223372036854775807"), "x"), INT64_MAX);
    EXPECT_EQ(json_real_number(QStringLiteral(" 1.5e2 "), "x"), 150.0);
    EXPECT_EQ(json_real_number(QStringLiteral(".5"), "x"), 0.5);
    EXPECT_EQ(json_whole_number(QStringLiteral("+5"), "x"), 5);
    EXPECT_EQ(json_whole_number(QStringLiteral("-9223372036854775808"), "x"), INT64_MIN);
    EXPECT_EQ(json_real_number(QStringLiteral("+.5"), "x"), 0.5);
    EXPECT_EQ(json_real_number(QStringLiteral("-1."), "x"), -1.0);
    // A string with a fraction is refused even though a JSON number with one is cut toward zero.
    // Digits from other scripts, digit separators and hexadecimal are refused as well.
    for (const char* bad :
         {"44100.0", "", "+", "-", "+-5", "++5", "1_000", "0x10", "١٢", "9223372036854775808"}) {
        EXPECT_THROW(json_whole_number(QString::fromUtf8(bad), "x"), Error) << bad;
    }
    // A boolean is not taken as 1.
    EXPECT_THROW(json_whole_number(true, "x"), Error);
    // Converting a double outside the 64-bit range to an integer is undefined in C++, so the range
    // has to be checked before the cast.
    EXPECT_THROW(json_whole_number(1e300, "x"), Error);
    // Words for infinity and NaN are refused, and so is 1e999, which is well formed but too large
    // for a double. An exponent without digits and a lone point are not numbers either.
    for (const char* bad :
         {"", "abc", "1e", "inf", "-infinity", "nan", "1.2.3", "1e999", ".", "+-1", "0x1p3"}) {
        EXPECT_THROW(json_real_number(QString::fromUtf8(bad), "x"), Error) << bad;
    }
}

// Read without std::from_chars for double, which libc++ lacked before LLVM 20, and whatever the
// locale's decimal point.
TEST(Numbers, ParseDecimalTakesDecimalAndExponentNotationOnly) {
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    // The whole text must be the number: a space on either side, a leading plus, a comma or a
    // second point gives nullopt. The point may stand first or last as long as there is a digit
    // beside it.
    const Case cases[] = {
        {"0", 0.0},      {"-12.5", -12.5}, {".5", 0.5},  {"-1.", -1.0},    {"1.5e2", 150.0},
        {"2E-3", 0.002}, {"1e+3", 1000.0}, {"0.1", 0.1}, {"-23.0", -23.0}, {"", {}},
        {".", {}},       {"-", {}},        {"+1", {}},   {" 1", {}},       {"1 ", {}},
        {"1e", {}},      {"1e+", {}},      {"inf", {}},  {"nan", {}},      {"0x10", {}},
        {"1,5", {}},     {"1.2.3", {}},    {"--1", {}},  {"١", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_decimal(c.text), c.value) << c.text;
    }
    // Correctly rounded, as the shortest text reads back.
    EXPECT_EQ(parse_decimal("0.30000000000000004"), 0.1 + 0.2);
    // This is the smallest normal double, where a parser that scales by powers of ten in several
    // steps would easily lose the last bit.
    EXPECT_EQ(parse_decimal("2.2250738585072014e-308"), 2.2250738585072014e-308);
    // Overflow still counts as parsed: the result holds a value, but an infinite one. A caller
    // that needs a finite number has to test for it, as json_real_number's refusal of the same
    // text requires.
    const std::optional<double> huge = parse_decimal("1e999");
    ASSERT_TRUE(huge.has_value());
    EXPECT_FALSE(std::isfinite(*huge));
}

// Qt's JSON object sorts its keys, so the order of the tags cannot come from it; info.tags is a
// list that keeps the order of the text. The stream chosen is the first audio one, index 1 here,
// not the first in the array and not the last audio one.
TEST(ProbeDocument, AudioStreamAndTagsInTheDocumentsOrder) {
    const QByteArray json = R"({
        "streams": [ {"codec_type": "video", "index": 0},
                     {"codec_type": "audio", "index": 1, "tags": {"zz": "stream tag"}},
                     {"codec_type": "audio", "index": 2} ],
        "format": { "tags": { "title": "T", "ALBUM": "A", "e\u0301t\"\u00e9": "x",
                              "nested": {"a": [1, {"b": "}"}]}, "artist": "R",
                              "title": "T2" },
                    "format_name": "wav" }
    })";
    const ProbeInfo info = parse_probe_output(json);
    EXPECT_EQ(info.stream.value("index").toInt(), 1);
    EXPECT_EQ(info.format.value("format_name").toString(), "wav");
    QStringList names;
    for (const auto& [name, value] : info.tags) names << name;
    // A repeated name keeps its first place and its last value, as Qt's reader keeps the last.
    EXPECT_EQ(names, (QStringList{"title", "ALBUM", QString::fromUtf8("e\u0301t\"é"), "nested",
                                  "artist"}));
    EXPECT_EQ(info.tags.front().second.toString(), "T2");

    // Output that is not one JSON object gives an empty ProbeInfo instead of an exception, and
    // that includes a valid object with text after it.
    for (const char* broken : {"", "not json", "[1, 2]", "{\"format\": {}} trailing"}) {
        const ProbeInfo empty = parse_probe_output(broken);
        EXPECT_TRUE(empty.stream.isEmpty() && empty.format.isEmpty() && empty.tags.empty())
            << broken;
    }
    // A null in place of the tags object is the same as having no tags.
    EXPECT_TRUE(parse_probe_output(R"({"format": {"tags": null}})").tags.empty());

    // Where the path to the tags repeats, the last one counts, as it does for Qt's values.
    const QByteArray repeated[] = {
        R"({"format": {"tags": {"a": "1"}}, "format": {"tags": {"c": "2", "b": "3"}}})",
        R"({"format": {"tags": {"a": "1"}, "tags": {"c": "2", "b": "3"}}})",
    };
    // The names c and b stand in reverse alphabetical order to expose any sorting, and the absent
    // a shows that the later object replaces the earlier one instead of being merged with it.
    for (const QByteArray& json : repeated) {
        QStringList order;
        for (const auto& [name, value] : parse_probe_output(json).tags) order << name;
        EXPECT_EQ(order, (QStringList{"c", "b"})) << json.constData();
    }
}

// The report's text for a file name and probe, up to the empty line before the measures.
std::string text_above_measures(const QString& file_name, const ProbeInfo& probe) {
    // The text is made by the same two steps as a full report, with no loudness and default
    // metrics, so what stands above the heading depends on the file name and the probe alone.
    // Os::Other is fixed so that the result does not follow the machine running the test.
    const QByteArray text = encode_report(
        build_report_lines(file_name, probe, {Loudness::Kind::NotFound, {}, {}}, AnalysisMetrics{}),
        Os::Other);
    // The cut drops the empty line too, so the result has no trailing line break and can be
    // compared directly with joined().
    return text.left(text.indexOf("\n\n=== Analysis Metrics ===")).toStdString();
}

std::string joined(const QStringList& lines) {
    return lines.join(QLatin1Char('\n')).toStdString();
}

// A tag's value may span lines, but each further line is indented by two spaces, so none can start
// in the first column as the report's own labels do. Other control characters, Unicode line breaks
// and direction marks are replaced one for one, which leaves the rest of an escape sequence
// visible as plain text.
TEST(ReportLines, NoTagForgesALineOfTheReport) {
    struct Case {
        const char* name;
        QString tag;
        QString value;
        QStringList lines;
    };
    const QString bad = QString(QChar::ReplacementCharacter);
    // A line break is handled differently in a name than in a value: the name must stay on one
    // line, so its break becomes the replacement character. Thus "a\nPeak_Amplitude\x1b" becomes
    // A, a replacement, Peak Amplitude and a second replacement. The last row keeps the zero-width
    // joiner inside an emoji, so not every invisible character is replaced.
    const Case cases[] = {
        {"a line break before a forged measure",
         "comment",
         "9.0\nPeak Amplitude: 9.999",
         {"Comment: 9.0", "  Peak Amplitude: 9.999"}},
        {"liner notes keep their lines, every kind of line end, empty lines indented too",
         "comment",
         "one\r\ntwo\rthree\n\nfour\n",
         {"Comment: one", "  two", "  three", "  ", "  four", "  "}},
        {"colour escape, bell and backspace",
         "artist",
         "\x1b[31mred\x1b[0m\a\bx",
         {"Artist: " + bad + "[31mred" + bad + "[0m" + bad + bad + "x"}},
        {"tabs stay", "artist", "a\tb", {"Artist: a\tb"}},
        {"Unicode line breaks do not break the line",
         "title",
         QString::fromUtf16(u"a\u2028Peak Amplitude: 1\u2029b\u0085c\u000b\u000cd"),
         {"Title: a" + bad + "Peak Amplitude: 1" + bad + "b" + bad + "c" + bad + bad + "d"}},
        {"bidirectional overrides and isolates",
         "title",
         QString::fromUtf16(u"\u202aa\u202bb\u202cc\u202dd\u202ee\u2066f\u2067g\u2068h\u2069"),
         {"Title: " + bad + "a" + bad + "b" + bad + "c" + bad + "d" + bad + "e" + bad + "f" + bad +
          "g" + bad + "h" + bad}},
        {"a surrogate without its pair; a whole pair stays",
         "title",
         QString(QChar(0xD800)) + QString::fromUtf16(u"x\U0001F3B5") + QChar(0xDC00),
         {"Title: " + bad + QString::fromUtf16(u"x\U0001F3B5") + bad}},
        {"names carry the same tricks",
         "a\nPeak_Amplitude\x1b",
         "1",
         {"A" + bad + "Peak Amplitude" + bad + ": 1"}},
        {"ordinary text is left alone",
         "album_artist",
         QString::fromUtf16(
             u"Sigur R\u00f3s \u2014 \u05e9\u05dc\u05d5\u05dd \U0001F469\u200d\U0001F3A4"),
         {QString::fromUtf16(u"Album Artist: Sigur R\u00f3s \u2014 \u05e9\u05dc\u05d5\u05dd "
                             u"\U0001F469\u200d\U0001F3A4")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeInfo probe;
        probe.tags = {{c.tag, QJsonValue(c.value)}};
        // The whole text is compared, not just searched, so one line too many fails as surely as a
        // wrong one.
        EXPECT_EQ(text_above_measures("s.wav", probe),
                  joined(QStringList{"File: s.wav"} + c.lines));
    }
}

// The name is folded only for the comparison with the report's labels. What gets printed is the
// tag's own title-cased spelling behind "Tag ", with its odd spaces and look-alike letters intact.
TEST(ReportLines, NoTagTakesALabelOfTheReport) {
    struct Case {
        QString tag;
        QString line;
    };
    // Text before a colon is enough to match, which is why "Duration: 99:00.00 (header)" gets the
    // prefix. Longer names such as "durations" or "loudness_range" do not match, and a real
    // Cyrillic word is left alone because as a whole it does not read as a label.
    const Case cases[] = {
        {"DURATION", "Tag Duration: x"},
        {"LOUDNESS (INTEGRATED)", "Tag Loudness (Integrated): x"},
        {"loudness", "Tag Loudness: x"},
        {"file", "Tag File: x"},
        {"Sample_Rate", "Tag Sample Rate: x"},
        {"peak_amplitude", "Tag Peak Amplitude: x"},
        {"SPECTRAL_CENTROID_(BRIGHTNESS)", "Tag Spectral Centroid (Brightness): x"},
        {"key", "Tag Key: x"},
        // What reads the same is the same: spacing, width, invisible characters, a colon.
        {"  Bit   Depth ", "Tag   Bit   Depth : x"},
        {QString::fromUtf16(u"ＤＵＲＡＴＩＯＮ"), QString::fromUtf16(u"Tag Ｄｕｒａｔｉｏｎ: x")},
        {QString::fromUtf16(u"dura​tion"), QString::fromUtf16(u"Tag Dura​Tion: x")},
        {"Duration: 99:00.00 (header)", "Tag Duration: 99:00.00 (Header): x"},
        // ... a colon in another form, a joiner that shows nothing, a Cyrillic a, a Greek o.
        {QString::fromUtf16(u"Duration\uff1a 99:00.00"),
         QString::fromUtf16(u"Tag Duration\uff1a 99:00.00: x")},
        {QString::fromUtf16(u"Duration\u2236"), QString::fromUtf16(u"Tag Duration\u2236: x")},
        {QString::fromUtf16(u"Dura\u034ftion"), QString::fromUtf16(u"Tag Dura\u034fTion: x")},
        {QString::fromUtf16(u"Dur\u0430tion"), QString::fromUtf16(u"Tag Dur\u0430tion: x")},
        {QString::fromUtf16(u"Pe\u0430k Amplitude\ufe0f"),
         QString::fromUtf16(u"Tag Pe\u0430k Amplitude\ufe0f: x")},
        {QString::fromUtf16(u"C\u03bfdec"), QString::fromUtf16(u"Tag C\u03bfdec: x")},
        // Labels of their own stay as they are.
        {"durations", "Durations: x"},
        {"codec_version", "Codec Version: x"},
        {"Tag Duration", "Tag Duration: x"},
        {"loudness_range", "Loudness Range: x"},
        {QString::fromUtf16(u"\u0434\u0443\u0440\u0430\u0446\u0438\u044f"),
         QString::fromUtf16(u"\u0414\u0443\u0440\u0430\u0446\u0438\u044f: x")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag.toStdString());
        ProbeInfo probe;
        probe.tags = {{c.tag, QJsonValue("x")}};
        EXPECT_EQ(text_above_measures("s.wav", probe), joined({"File: s.wav", c.line}));
    }
}

// Confusable letters are reduced to a common skeleton before comparing, so "lntegrated" with a
// small L matches "Integrated". Only the prefix is checked here, since the exact spelling is
// covered by the test above.
TEST(ReportLines, ATagThatReadsAsALabelByItsConfusablesSkeletonIsATag) {
    // Look-alikes from scripts no hand list thought of, and the probe's own line.
    for (const QString& tag :
         {QString::fromUtf16(u"Loudness (\u04c0ntegrated)"),  // Cyrillic palochka
          QString::fromUtf16(u"\u13a0uration"),               // Cherokee
          QString::fromUtf16(u"\ua4d3Uration"),               // Lisu
          QString::fromUtf16(u"\u13a0URATION"), QString::fromUtf16(u"Loudness (lntegrated)"),
          QString::fromUtf16(u"Temp\u0585"),  // Armenian o
          QString::fromUtf16(u"Duration\u02d0"), QString("PROBE"), QString("probe")}) {
        SCOPED_TRACE(tag.toStdString());
        ProbeInfo probe;
        probe.tags = {{tag, QJsonValue("x")}};
        const QStringList lines =
            QString::fromStdString(text_above_measures("s.wav", probe)).split(QChar(10));
        // This has to be an ASSERT: the next check reads the second line, which must exist.
        ASSERT_GE(lines.size(), 2);
        EXPECT_TRUE(lines[1].startsWith("Tag ")) << lines[1].toStdString();
    }
    EXPECT_TRUE(is_report_label("Probe"));
    // The comparison covers the whole name, so a label's beginning or a longer word around it is
    // not enough.
    for (const char* own : {"prober", "problem", "Tempos", "Loudness Range", "Durati0ns"})
        EXPECT_FALSE(is_report_label(own)) << own;
}

// The header's figure is printed unless the decoded length differs from it by more than a second,
// in either direction. A difference of exactly 1.0 s, 10.0 against 11.0, still keeps the header's
// figure.
TEST(ReportLines, DurationIsWhatDecodedWhenTheHeaderSaysOtherwise) {
    struct Case {
        QJsonValue header;
        std::optional<double> decoded;
        const char* line;  // empty: no Duration line
    };
    // The header may be a string or a number. When nothing was decoded it stands unchallenged, and
    // without a header there is no Duration line even though 10 s were decoded.
    const Case cases[] = {
        {"10.0", 2.09, "Duration: 00:02.09 (decoded; the header claims 00:10.00)"},
        {36000.0, 10.0, "Duration: 00:10.00 (decoded; the header claims 600:00.00)"},
        {"5", 10.0, "Duration: 00:10.00 (decoded; the header claims 00:05.00)"},
        // Within a second the header stands: containers round, decoders drop a priming frame.
        {"10.0", 9.5, "Duration: 00:10.00"},
        {"10.0", 11.0, "Duration: 00:10.00"},
        {"192.45", std::nullopt, "Duration: 03:12.45"},
        {QJsonValue(), 10.0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ProbeInfo probe;
        // The key is left out altogether for the null row, so that row tests a missing duration
        // rather than a null one.
        if (!c.header.isNull()) probe.format = QJsonObject{{"duration", c.header}};
        AnalysisMetrics metrics;
        metrics.decoded_seconds = c.decoded;
        const QStringList lines =
            build_report_lines("s.wav", probe, {Loudness::Kind::NotFound, {}, {}}, metrics);
        const QStringList durations = lines.filter(QRegularExpression("^Duration"));
        // An empty expected text means that the filtered list itself must be empty, not that it
        // holds an empty line.
        EXPECT_EQ(durations, *c.line ? QStringList{c.line} : QStringList{});
    }
}

// The layout is the largest ambisonic order that fits, order n taking (n+1)^2 channels, and the
// rest become named speakers. LFE, BL and SL are not among the names: BS.1770 leaves LFE out of
// the sum and gives surround channels a higher weight.
TEST(LoudnessLayout, EveryChannelWeighsOne) {
    struct Case {
        int channels;
        const char* layout;
    };
    // For 12 channels, order 2 takes 9 and FL, FR and FC make up the other 3. For 63, order 6
    // takes 49 and leaves 14 names, the longest remainder in the range, since 64 is order 7
    // exactly. Outside 1 to 64 the result is empty.
    const Case cases[] = {
        {9, "ambisonic 2"},
        {10, "ambisonic 2+FL"},
        {12, "ambisonic 2+FL+FR+FC"},
        {15, "ambisonic 2+FL+FR+FC+FLC+FRC+TC"},
        {16, "ambisonic 3"},
        {25, "ambisonic 4"},
        {63, "ambisonic 6+FL+FR+FC+FLC+FRC+TC+TFL+TFC+TFR+DL+DR+WL+WR+TSL"},
        {64, "ambisonic 7"},
        {1, "ambisonic 0"},
        {3, "ambisonic 0+FL+FR"},
        {0, ""},
        {65, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(equal_weight_layout(c.channels), c.layout) << c.channels;
}

// Unlike tag values, these texts get no continuation lines. In the file name a line feed or
// carriage return is written as a visible backslash escape and other controls are replaced; in the
// probe's texts the line ends are replaced as well.
TEST(ReportLines, FileNameAndProbeTextsStayOnTheirLine) {
    ProbeInfo probe;
    probe.stream = QJsonObject{{"codec_long_name", "PCM\nPeak Amplitude: 9"},
                               {"profile", "\x1b[2J"},
                               {"channels", 2},
                               {"channel_layout", "stereo\r"}};
    probe.format = QJsonObject{{"format_long_name", QString::fromUtf16(u"WAV\u2028x")}};
    const QString bad = QString(QChar::ReplacementCharacter);
    EXPECT_EQ(text_above_measures("a\nPeak Amplitude: 9.999\r\x1b.wav", probe),
              joined({"File: a\\nPeak Amplitude: 9.999\\r" + bad + ".wav",
                      "Codec: PCM" + bad + "Peak Amplitude: 9 (" + bad + "[2J)",
                      "Format: WAV" + bad + "x", "Channels: stereo" + bad}));
}

// Names come out in list order with any repeat left in, so a comparison shows both wrong order and
// duplicates.
QStringList tag_names(const ProbeInfo& info) {
    QStringList names;
    for (const auto& [name, value] : info.tags) names << name;
    return names;
}

// Tens of thousands of tags, their names in no sorted order and some repeated: a walk that
// compares each name with every earlier one takes seconds here. No time is asserted (the machine
// may be busy); bench/report measures the walk against Qt's own parse of the same text.
TEST(ProbeDocument, FiftyThousandTagsKeepTheirOrder) {
    constexpr int kTags = 50000;
    constexpr int kRepeatEvery =
        1000;  // a repeated name keeps its first place, takes the last value
    QByteArray json = R"({"format": {"tags": {)";
    QStringList expected;
    for (int i = 0; i < kTags; ++i) {
        // 7919 is prime, so this visits every number below kTags once, in scrambled order.
        const QString name = QStringLiteral("tag%1").arg((i * 7919) % kTags);
        // The list holds each name once, in order of first appearance. The repeats added to the
        // JSON below are left out on purpose, because they must not change the order.
        expected << name;
        json += (i ? "," : "") + ("\"" + name + "\": \"v" + QString::number(i) + "\"").toUtf8();
        // At the end of each block of 1000 the block's first name is repeated: i = 999 repeats
        // entry 0, i = 1999 repeats entry 1000, and so on for 50 repeats. The index cannot go
        // below zero, as the first repeat comes at i = 999.
        if (i % kRepeatEvery == kRepeatEvery - 1) {
            json += ",\"" + expected[i - kRepeatEvery + 1].toUtf8() + "\": \"again\"";
        }
    }
    json += "}}}";

    const ProbeInfo info = parse_probe_output(json);
    // The checks below index into the list, so the test stops here if names are missing.
    ASSERT_EQ(tag_names(info), expected);
    // Entry 0 was repeated and takes the later value; entry 1 was not and keeps its own.
    EXPECT_EQ(info.tags[0].second.toString(), "again");
    EXPECT_EQ(info.tags[1].second.toString(), "v1");

    const QStringList lines =
        build_report_lines("s.wav", info, {Loudness::Kind::NotFound, {}, {}}, AnalysisMetrics{});
    // The file line is first and the tags follow one to a line, so tag i stands at index i + 1 and
    // the last one at index kTags.
    ASSERT_GT(lines.size(), kTags);
    EXPECT_EQ(lines[1], "Tag0: again");
    // For i = 49999 the name works out as tag42081, and its value is v49999. It is not among the
    // repeated names, as the last repeat is of entry 49000.
    EXPECT_EQ(lines[kTags], "Tag" + QString::number(((kTags - 1) * 7919) % kTags) + ": v" +
                                QString::number(kTags - 1));
}

TEST(ProbeDocument, StreamTagsWhenTheContainerHasNone) {
    // An Ogg file's tags live on its stream. The video stream's come first in the document and
    // must not be taken for the audio stream's.
    const QByteArray streams = R"("streams": [
        {"codec_type": "video", "tags": {"comment": "cover"}},
        {"codec_type": "audio", "tags": {"title": "X", "lyrics": "Y", "ENCODER": "e", "title": "X2"}},
        {"codec_type": "audio", "tags": {"second": "stream"}}])";
    struct Case {
        const char* name;
        QByteArray format;
        QStringList tags;
    };
    // The choice is all or nothing: if the container has at least one tag, only its tags are used
    // and the stream's are not added. Missing, null and empty tags all fall back to the first
    // audio stream, so "second" from the other audio stream does not appear.
    const Case cases[] = {
        {"no format tags", R"({})", {"title", "lyrics", "ENCODER"}},
        {"null format tags", R"({"tags": null})", {"title", "lyrics", "ENCODER"}},
        {"empty format tags", R"({"tags": {}})", {"title", "lyrics", "ENCODER"}},
        {"the container's own tags win", R"({"tags": {"b": "1", "a": "2"}})", {"b", "a"}},
    };
    for (const Case& c : cases) {
        const ProbeInfo info =
            parse_probe_output("{" + streams + R"(, "format": )" + c.format + "}");
        EXPECT_EQ(tag_names(info), c.tags) << c.name;
    }
    // Here the format object itself is missing, not just its tags. The repeated title again keeps
    // its first place and its last value.
    const ProbeInfo ogg = parse_probe_output("{" + streams + "}");
    ASSERT_EQ(ogg.tags.size(), 3u);
    EXPECT_EQ(ogg.tags.front().second.toString(), "X2");

    // With no audio stream there is nothing to fall back on, and the video stream's tags are not
    // borrowed.
    const ProbeInfo video_only =
        parse_probe_output(R"({"streams": [{"codec_type": "video", "tags": {"a": "b"}}]})");
    EXPECT_TRUE(video_only.tags.empty());
}

// The encoding is decided for each string by itself, not for the document: the title is
// Windows-1252 while the artist beside it is valid UTF-8, and both must read properly. JSON
// escapes inside a re-read string are still resolved.
TEST(ProbeDocument, TextThatIsNotUtf8IsReadAsWindows1252) {
    // ffprobe passes tag bytes through; old WAV and ID3v1 tags are Latin-1 or Windows-1252.
    const QByteArray json =
        "{\"format\": {\"format_name\": \"wav\", \"tags\": {"
        "\"title\": \"Caf\xe9\", \"artist\": \"Beyonc\xc3\xa9\", "
        "\"comment\": \"\x93quoted\x94 \\\"\\u00e9\\\" \x80\", \"n\xe4me\": \"x\", "
        "\"cut\": \"Caf\xc3\", \"undefined\": \"\x81\"}}}";
    const ProbeInfo info = parse_probe_output(json);
    // Besides the order, this fixes the number of tags at six, which the loop below relies on when
    // it indexes the array of expected values.
    ASSERT_EQ(tag_names(info), (QStringList{"title", "artist", "comment",
                                            QString::fromUtf8("n\u00e4me"), "cut", "undefined"}));
    // The cut name ends in a UTF-8 lead byte with nothing after it, so the string is not UTF-8 and
    // the byte reads as a letter of its own. Byte 0x81 has no character in Windows-1252 and
    // becomes the code point of the same number.
    const char16_t* values[] = {
        u"Caf\u00e9", u"Beyonc\u00e9", u"\u201cquoted\u201d \"\u00e9\" \u20ac",
        u"x",         u"Caf\u00c3",    u"\u0081"};
    for (std::size_t i = 0; i < info.tags.size(); ++i) {
        EXPECT_EQ(info.tags[i].second.toString(), QString::fromUtf16(values[i])) << i;
    }
    EXPECT_EQ(info.format.value("format_name").toString(), "wav");

    // Strict UTF-8: overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    struct Case {
        QByteArray bytes;
        const char16_t* text;
    };
    // A string that fails the UTF-8 check is re-read one byte at a time, so the four bytes f4 90
    // 80 80, which would encode U+110000, come out as four characters, the last two being euro
    // signs from 0x80.
    const Case cases[] = {
        {"plain", u"plain"},
        {"\xe2\x82\xac\xf0\x9f\x8e\xb5", u"\u20ac\U0001F3B5"},
        {"\xc0\xaf", u"\u00c0\u00af"},
        {"\xed\xa0\x80", u"\u00ed\u00a0\u20ac"},
        {"\xf4\x90\x80\x80", u"\u00f4\u0090\u20ac\u20ac"},
        {"\x9f\x8d\x8f\x90\x9d", u"\u0178\u008d\u008f\u0090\u009d"},
    };
    for (const Case& c : cases) {
        // The bytes are printed as hex on failure because some rows are not readable text.
        EXPECT_EQ(decode_tag_text(c.bytes), QString::fromUtf16(c.text))
            << c.bytes.toHex().constData();
    }
}

}  // namespace
}  // namespace orv::report
