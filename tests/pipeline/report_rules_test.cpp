// The report's pure rules: number texts, durations, title-casing, names, the loudness reading and
// the probe document, each as a table of known answers.
#include "pipeline/report_rules.h"

#include <gtest/gtest.h>

#include "common/errors.h"

namespace orv::pipeline {
namespace {

using env::Os;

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
    // This form has no fixed number of decimals: 0.1 stays "0.1", and a whole value carries no
    // ".0".
    EXPECT_EQ(shortest_double(0.1), "0.1");
    EXPECT_EQ(shortest_double(120.0), "120");
    EXPECT_EQ(shortest_double(-240.0), "-240");
}

// 239.996 becomes 240.00 first and then splits into 4 minutes and 0 seconds. Splitting first would
// leave 59.996 seconds, which prints as 60.00. Minutes do not carry into hours, so 3600 seconds
// gives "60:00.00", and the minutes field grows past two digits when it must.
TEST(ReportText, DurationRoundsToHundredthsBeforeSplittingMinutes) {
    struct Case {
        double seconds;
        const char* text;
    };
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

// A letter that follows a non-letter gets its title form and the letters after it become lower
// case. Digits and apostrophes count as non-letters, hence "A1B" and "Don'T". The title form is
// not always the capital: the single character ǆ becomes ǅ, not Ǆ. Spaces are kept as they are.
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

// The system is an argument, so the rules for all three are checked on whichever one runs the
// test.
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

TEST(LoudnessOutput, DecodedStrictlyAndSplitAtEveryLineEnd) {
    // CR LF is one line end, and a lone CR or a lone LF is one each. The two line feeds in a row
    // therefore give the empty fourth line.
    const auto lines = decode_tool_lines("a\r\nb\rc\n\nd", QStringConverter::Utf8);
    ASSERT_TRUE(lines);
    EXPECT_EQ(*lines, (QStringList{"a", "b", "c", "", "d"}));

    const QByteArray bad = "I: -17.0 LUFS\n\xff\xfe caf\xe9\n";
    // Bytes that are not valid UTF-8 make the whole result empty; no replacement characters are
    // put in.
    EXPECT_FALSE(decode_tool_lines(bad, QStringConverter::Utf8));
    // The last two bytes begin a three-byte sequence whose end is missing, which is refused like
    // any other bad byte.
    EXPECT_FALSE(decode_tool_lines("cut short \xe2\x82", QStringConverter::Utf8));
    // The same bytes are fine in a single-byte encoding.
    const auto latin = decode_tool_lines(bad, QStringConverter::Latin1);
    ASSERT_TRUE(latin);
    // The input holds two line feeds and ends with one, and the final one adds no empty third
    // line.
    EXPECT_EQ(latin->size(), 2);
}

// The last heading decides, so the -70.0 of an empty first summary gives way to the -22.2 of the
// second. An "I:" counts only after a heading; otherwise the running value in a frame line would
// be taken for the result.
TEST(LoudnessOutput, ValueFromTheLastSummary) {
    struct Case {
        const char* name;
        QStringList lines;
        // Empty means that no value was found, which differs from a value of zero.
        std::optional<QString> value;
    };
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

// Null, undefined, empty text and a numeric zero count as absent. The text "0", a single space and
// false are all present.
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

    // White space around a number in text is allowed.
    EXPECT_EQ(json_whole_number(QStringLiteral(" 44100\n"), "x"), 44100);
    EXPECT_EQ(json_whole_number(QStringLiteral("-7"), "x"), -7);
    EXPECT_EQ(json_whole_number(-7.9, "x"), -7);  // cut toward zero
    // The largest value is given as text because a JSON number read as a double could not hold it
    // exactly.
    EXPECT_EQ(json_whole_number(QStringLiteral("9223372036854775807"), "x"), INT64_MAX);
    EXPECT_EQ(json_real_number(QStringLiteral(" 1.5e2 "), "x"), 150.0);
    EXPECT_EQ(json_real_number(QStringLiteral(".5"), "x"), 0.5);
    // Text must be a whole number in plain ASCII digits: "44100.0" is refused although the JSON
    // number -7.9 above is cut. The last entry is one more than a 64-bit integer can hold.
    for (const char* bad : {"44100.0", "", "+", "1_000", "0x10", "١٢", "9223372036854775808"}) {
        EXPECT_THROW(json_whole_number(QString::fromUtf8(bad), "x"), Error) << bad;
    }
    // A boolean counts as present but is not a number.
    EXPECT_THROW(json_whole_number(true, "x"), Error);
    EXPECT_THROW(json_whole_number(1e300, "x"), Error);
    // "1e999" is well formed but overflows a double, and it is refused just as the words "inf" and
    // "nan" are.
    for (const char* bad : {"", "abc", "1e", "inf", "nan", "1.2.3", "1e999"}) {
        EXPECT_THROW(json_real_number(QString::fromUtf8(bad), "x"), Error) << bad;
    }
}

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
    // The first audio stream is chosen, past the video stream before it and ahead of the second
    // audio stream.
    EXPECT_EQ(info.stream.value("index").toInt(), 1);
    EXPECT_EQ(info.format.value("format_name").toString(), "wav");
    QStringList names;
    for (const auto& [name, value] : info.tags) names << name;
    // A repeated name keeps its first place and its last value, as Qt's reader keeps the last.
    EXPECT_EQ(names, (QStringList{"title", "ALBUM", QString::fromUtf8("e\u0301t\"é"), "nested",
                                  "artist"}));
    EXPECT_EQ(info.tags.front().second.toString(), "T2");

    // Each of these gives empty results instead of an exception, including valid JSON that is not
    // an object and an object with text after it.
    for (const char* broken : {"", "not json", "[1, 2]", "{\"format\": {}} trailing"}) {
        const ProbeInfo empty = parse_probe_output(broken);
        EXPECT_TRUE(empty.stream.isEmpty() && empty.format.isEmpty() && empty.tags.empty())
            << broken;
    }
    EXPECT_TRUE(parse_probe_output(R"({"format": {"tags": null}})").tags.empty());
}

}  // namespace
}  // namespace orv::pipeline
