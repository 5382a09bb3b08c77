// The command line's rules and the JSON line, without running anything.
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "cli/cli.h"
#include "env/env.h"

namespace orv::cli {
namespace {

// The files list holds what is left once options are taken out, in the order typed. A help request
// leaves it empty: "-h a" parses, but "a" is not kept.
TEST(CliArgs, OptionsFilesAndUsageErrors) {
    // Rows fill these fields by position, and the defaults are what the parser should give when an
    // option is absent. To reach a late field a row must spell out the ones before it: {"-q", "a"}
    // passes false, 1, false just to get to quiet.
    struct Case {
        QStringList args;
        bool ok;
        QStringList files = {};
        bool json = false;
        int jobs = 1;
        bool help = false;
        bool quiet = false;
    };
    // The first "--" ends the options and is dropped; a second one is a file name, as is a lone
    // "-". The job count must be a whole number from 1 to 64: 65 is just past the limit, "2x" has
    // a tail, and 99999999999 does not fit a 32-bit int. With help asked for, a bad "--jobs 0"
    // leaves the default of 1.
    const Case cases[] = {
        {{"a.wav"}, true, {"a.wav"}},
        {{"--json", "--jobs", "3", "a", "b"}, true, {"a", "b"}, true, 3},
        {{"a", "--jobs=2", "b"}, true, {"a", "b"}, false, 2},
        {{"--", "-x.wav", "--json"}, true, {"-x.wav", "--json"}},
        {{"a", "--", "--"}, true, {"a", "--"}},
        {{"-"}, true, {"-"}},
        {{"--help"}, true, {}, false, 1, true},
        {{"-q", "a"}, true, {"a"}, false, 1, false, true},
        {{"a", "--quiet"}, true, {"a"}, false, 1, false, true},
        // The help wins over anything wrong beside it, but not over "--".
        {{"-h", "a"}, true, {}, false, 1, true},
        {{"--bogus", "--help"}, true, {}, false, 1, true},
        {{"a", "--jobs", "0", "-h"}, true, {}, false, 1, true},
        {{"--summary", "--help"}, true, {}, false, 1, true},
        {{"a", "--", "--help"}, true, {"a", "--help"}},
        {{"-", "--", "-h"}, true, {"-", "-h"}},
        {{}, false},
        {{"--json"}, false},
        {{"--"}, false},
        {{"-x.wav"}, false},
        {{"--jobs"}, false},
        {{"a", "--jobs", "0"}, false},
        {{"a", "--jobs", "-1"}, false},
        {{"a", "--jobs", "2x"}, false},
        {{"a", "--jobs="}, false},
        {{"a", "--jobs", "65"}, false},
        {{"a", "--jobs", "99999999999"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ParsedArgs p = parse_args(c.args);
        // This has to be an ASSERT because the options are dereferenced below. It ends the whole
        // test, so rows after the first mismatch do not run.
        ASSERT_EQ(p.options.has_value(), c.ok) << p.error.toStdString();
        // A refused command line has no options to compare, but it must say why it was refused.
        if (!c.ok) {
            EXPECT_FALSE(p.error.isEmpty());
            continue;
        }
        EXPECT_EQ(p.options->files, c.files);
        EXPECT_EQ(p.options->json, c.json);
        EXPECT_EQ(p.options->jobs, c.jobs);
        EXPECT_EQ(p.options->help, c.help);
        EXPECT_EQ(p.options->quiet, c.quiet);
    }
}

// Options for whole folders, with the same row layout as above: a trailing field that is left out
// stands for the parser's default. The file list is not compared here.
TEST(CliArgs, LibraryOptions) {
    struct Case {
        QStringList args;
        bool ok;
        bool recursive = false;
        bool skip_existing = false;
        QString out = {};
        QString summary = {};
    };
    // An option that needs a value takes the next argument whatever it looks like, so "--summary
    // --out lib" names a summary "--out" and leaves out_dir empty. An empty value after "=" is
    // refused. Names match whole and by case: "--outdir" is not "--out" with a tail, and "-R" is
    // not "-r".
    const Case cases[] = {
        {{"-r", "lib"}, true, true},
        {{"lib", "--recursive", "--skip-existing"}, true, true, true},
        {{"--out", "pics", "lib"}, true, false, false, "pics"},
        {{"--out=pics", "--summary=s.csv", "lib"}, true, false, false, "pics", "s.csv"},
        {{"--summary", "--out", "lib"}, true, false, false, {}, "--out"},  // a value, as typed
        {{"--", "--out", "lib"}, true},
        {{"lib", "--out"}, false},
        {{"lib", "--out="}, false},
        {{"lib", "--summary"}, false},
        {{"lib", "--summary="}, false},
        {{"lib", "--outdir", "x"}, false},
        {{"lib", "-R"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ParsedArgs p = parse_args(c.args);
        ASSERT_EQ(p.options.has_value(), c.ok) << p.error.toStdString();
        if (!c.ok) continue;
        EXPECT_EQ(p.options->recursive, c.recursive);
        EXPECT_EQ(p.options->skip_existing, c.skip_existing);
        EXPECT_EQ(p.options->out_dir, c.out);
        EXPECT_EQ(p.options->summary, c.summary);
    }
}

// K counts from 1 and may not exceed N, and N stops at 100000. Without the option the run is share
// 1 of 1, which is the whole list.
TEST(CliArgs, ShardsTakeKOfN) {
    struct Case {
        QStringList args;
        bool ok;
        int shard = 1;
        int shards = 1;
    };
    // Both ends of each range are here: 1/1 and 3/3 pass, 0/3 and 4/3 do not, 100000 passes and
    // 100001 does not. The row " 1/3" matters because Qt's own number parsing skips leading
    // spaces, so a bare toInt() would let it through. 99999999999 is there for the overflow of a
    // 32-bit int.
    const Case cases[] = {
        {{"lib"}, true, 1, 1},
        {{"--shard", "2/3", "lib"}, true, 2, 3},
        {{"--shard=3/3", "lib"}, true, 3, 3},
        {{"--shard", "1/1", "lib"}, true, 1, 1},
        {{"--shard", "1/100000", "lib"}, true, 1, 100000},
        {{"--shard", "0/3", "lib"}, false},
        {{"--shard", "4/3", "lib"}, false},
        {{"--shard", "3", "lib"}, false},
        {{"--shard", "/3", "lib"}, false},
        {{"--shard", "1/", "lib"}, false},
        {{"--shard", "-1/3", "lib"}, false},
        {{"--shard", "1/3/4", "lib"}, false},
        {{"--shard", " 1/3", "lib"}, false},
        {{"--shard", "1/100001", "lib"}, false},
        {{"--shard", "1/99999999999", "lib"}, false},
        {{"lib", "--shard"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ParsedArgs p = parse_args(c.args);
        ASSERT_EQ(p.options.has_value(), c.ok) << p.error.toStdString();
        if (!c.ok) continue;
        EXPECT_EQ(p.options->shard, c.shard);
        EXPECT_EQ(p.options->shards, c.shards);
    }
}

// Every place of a list in exactly one share, the shares as even as can be.
TEST(CliLibrary, SharesCoverTheListOnce) {
    // The sizes include an empty list and more shares than files: 2 files over 150 shares leave
    // 148 shares with nothing to do.
    for (const qsizetype count : {0, 1, 2, 7, 100}) {
        for (const int shards : {1, 2, 3, 8, 150}) {
            // One number carries both sizes in the failure message: 7 files over 3 shares show as
            // 7003. This reads clearly as long as the share counts stay below 1000.
            SCOPED_TRACE(count * 1000 + shards);
            // One counter per place in the list. The places returned index it directly, so they
            // must run from 0 to count - 1.
            std::vector<int> taken(static_cast<std::size_t>(count), 0);
            // Started at the opposite extremes, so the first share sets both. For an empty list
            // both stay 0.
            qsizetype fewest = count, most = 0;
            for (int k = 1; k <= shards; ++k) {
                const std::vector<qsizetype> places = shard_places(count, k, shards);
                for (const qsizetype i : places) ++taken[static_cast<std::size_t>(i)];
                fewest = std::min<qsizetype>(fewest, qsizetype(places.size()));
                most = std::max<qsizetype>(most, qsizetype(places.size()));
            }
            // A 0 would be a file that no share takes, a 2 one that two machines both analyse. For
            // an empty list this holds trivially.
            EXPECT_TRUE(std::all_of(taken.begin(), taken.end(), [](int n) { return n == 1; }));
            // 7 files over 3 shares must come out as 3, 2 and 2, never as 3, 3 and 1.
            EXPECT_LE(most - fewest, 1);
        }
    }
    // Pins which files a share gets, not only how many. Share 2 of 3 starts at place 1 and steps
    // by 3: 1, 4, and 7 is past the end. Contiguous blocks would pass the checks above but give
    // {3, 4} here. Machines that split one library must agree on this.
    EXPECT_EQ(shard_places(7, 2, 3), (std::vector<qsizetype>{1, 4}));
}

// The number of jobs is the smaller of what was asked and how many peaks of kJobPeakBytes fit in
// the free memory, but at least one if any was asked for.
TEST(CliLibrary, JobsAreBoundedByTheFreeMemory) {
    constexpr std::uint64_t kGiB = 1ull << 30;
    struct Case {
        int asked;
        std::optional<std::uint64_t> free;
        int run;
    };
    // One byte short of a single peak divides to 0 and is raised to 1, so a machine low on memory
    // still makes progress. The first two rows also lean on the constant itself: 4 GiB must hold
    // at least 2 peaks and no more than 64, so a kJobPeakBytes above 2 GiB or well below 64 MiB
    // needs new rows.
    const Case cases[] = {
        {64, 4 * kGiB, int(4 * kGiB / kJobPeakBytes)},
        {2, 4 * kGiB, 2},
        {8, 0, 1},  // never none
        {8, kJobPeakBytes - 1, 1},
        {8, 3 * kJobPeakBytes, 3},
        {8, std::nullopt, 8},  // not known: as asked
        {1, 1000 * kGiB, 1},
        {0, 4 * kGiB, 0},  // a share without files asks for none
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        EXPECT_EQ(jobs_within_memory(c.asked, c.free), c.run);
    }
}

// The unit follows the speed, so that a slow run does not read as a tiny fraction: 1 file in 240 s
// is 0.25 a minute and is shown as 15.0 an hour.
TEST(CliProgress, RateAndTimeLeftInWords) {
    EXPECT_EQ(rate_text(12, 60.0), "12 files/min");
    EXPECT_EQ(rate_text(16, 300.0), "3.2 files/min");
    EXPECT_EQ(rate_text(1, 240.0), "15.0 files/h");
    // Before the first file is done both numbers are 0; the text must still be a plain zero, not
    // the result of 0 / 0.
    EXPECT_EQ(rate_text(0, 0.0), "0.0 files/h");
    EXPECT_EQ(time_left_text(20.0), "less than a minute left");
    EXPECT_EQ(time_left_text(12 * 60.0), "about 12 min left");
    // 3910 s is 1 h 5 min 10 s: the odd seconds are dropped and the minutes padded to two digits.
    // Hours are not turned into days, as the 26 h row shows.
    EXPECT_EQ(time_left_text(65 * 60.0 + 10), "about 1 h 05 min left");
    EXPECT_EQ(time_left_text(26 * 3600.0), "about 26 h 00 min left");
}

TEST(CliJson, OneParsableLineWithExactNumbers) {
    FileResult ok;
    // A quote, a backslash, a line feed, a control character and a letter outside ASCII: each has
    // to survive the trip through JSON.
    ok.file = QString::fromUtf8("dir/\"odd\"\\name\n\x01é.wav");
    pipeline::AnalysisMetrics m;
    m.tempo = 0.1 + 0.2;  // needs all 17 digits to read back
    m.avg_rms_db = -240.0;
    m.avg_centroid = 1234.5678901234567;
    // The smallest positive double. A writer with a fixed number of decimals would turn it into 0.
    m.peak = 5e-324;
    m.crest = std::nan("");
    m.rolloff = 1e22;
    // Zero is a real measurement here and must come out as 0, unlike a tempo of zero further down.
    m.zcr = 0.0;
    ok.metrics = m;
    ok.outputs = {"/a/x_waveform.png", "/a/x.txt"};

    const QByteArray line = json_line(ok);
    // The line feed in the name must be escaped, and the line comes without its own end, which is
    // left to whoever prints it.
    EXPECT_FALSE(line.contains('\n'));
    QJsonParseError error{};
    const QJsonObject o = QJsonDocument::fromJson(line, &error).object();
    // Stops here if the line does not parse: an empty object would make every check below fail
    // with a misleading message.
    ASSERT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
    EXPECT_EQ(o["file"].toString(), ok.file);
    EXPECT_TRUE(o["ok"].toBool());
    EXPECT_EQ(o["tempo"].toDouble(), m.tempo);
    // A missing key reads as undefined in Qt, for which isNull() is false. So this also proves
    // that the key is there, and readers find the same fields on every line.
    EXPECT_TRUE(o["tempo_confidence"].isNull());  // not measured
    EXPECT_EQ(o["avg_rms_db"].toDouble(), -240.0);
    EXPECT_EQ(o["avg_centroid"].toDouble(), m.avg_centroid);
    EXPECT_EQ(o["peak"].toDouble(), 5e-324);
    EXPECT_TRUE(o["crest"].isNull());  // JSON has no NaN
    EXPECT_EQ(o["rolloff"].toDouble(), 1e22);
    EXPECT_EQ(o["zcr"].toDouble(), 0.0);
    EXPECT_TRUE(o["key"].isNull());
    EXPECT_EQ(o["outputs"].toArray().size(), 2);
    EXPECT_FALSE(o.contains("error"));
    // Checks the spelling, which parsing cannot show: the shortest digits that read back to the
    // same double, and no space after the colon. The comma makes sure that the number ends there.
    EXPECT_TRUE(line.contains("\"tempo\":0.30000000000000004,"));

    FileResult failed;
    failed.file = "gone.wav";
    failed.error = "FileNotFoundError: No such file or directory: 'gone.wav'";
    const QJsonObject f = QJsonDocument::fromJson(json_line(failed)).object();
    // The default of true makes a missing or non-boolean field fail the test; a plain toBool()
    // would read it as false and pass.
    EXPECT_FALSE(f["ok"].toBool(true));
    EXPECT_TRUE(f["tempo"].isNull());
    EXPECT_TRUE(f["outputs"].toArray().isEmpty());
    EXPECT_EQ(f["error"].toString().toStdString(), *failed.error);

    m.key = "C#";
    // The line is built from ok.metrics, so each change to m has to be assigned again before the
    // next call.
    ok.metrics = m;
    EXPECT_EQ(QJsonDocument::fromJson(json_line(ok)).object()["key"].toString(), "C#");

    m.tempo_confidence = 0.75;
    ok.metrics = m;
    EXPECT_EQ(QJsonDocument::fromJson(json_line(ok)).object()["tempo_confidence"].toDouble(), 0.75);

    // No beat found: the report says ~0.0 BPM, the machine-readable line has no value, nor a
    // confidence in it.
    m.tempo = 0.0;
    ok.metrics = m;
    EXPECT_TRUE(QJsonDocument::fromJson(json_line(ok)).object()["tempo"].isNull());
    // The confidence is still 0.75 from the step above, so this null comes from the zero tempo and
    // not from a value that was never set.
    EXPECT_TRUE(QJsonDocument::fromJson(json_line(ok)).object()["tempo_confidence"].isNull());
}

}  // namespace
}  // namespace orv::cli

namespace orv::cli {
namespace {

// The cells of an RFC 4180 text, as a reader of it gets them.
std::vector<QStringList> parse_csv(const QByteArray& text) {
    // A small state machine over bytes: quoted says whether commas and line breaks are text or
    // separators. A row is stored only at its CR LF, so an unfinished last row never reaches the
    // result and is caught at the end.
    std::vector<QStringList> rows;
    QStringList row;
    // Collected as bytes and decoded once complete, so a multi-byte UTF-8 character is never
    // split. The separators are ASCII and cannot occur inside one.
    QByteArray cell;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Inside quotes a doubled quote stands for one, so "a""b" reads as a"b. This must be
            // tested before the closing quote, and the second quote skipped, or the cell would end
            // halfway.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                cell += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row << QString::fromUtf8(cell);
            cell.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            row << QString::fromUtf8(cell);
            cell.clear();
            rows.push_back(row);
            row.clear();
            ++i;
        } else {
            cell += c;  // a bare line feed or quote would be a fault; the comparison shows it
        }
    }
    // EXPECT rather than ASSERT, as an ASSERT can only be used in a function that returns void.
    EXPECT_TRUE(cell.isEmpty() && row.isEmpty()) << "the last line lacks its CR LF";
    return rows;
}

// Ties the CSV columns to the JSON fields, so a field added to or moved in only one of the two
// fails here.
TEST(CliSummary, HeaderIsTheJsonFieldsInOrderThenStatus) {
    FileResult failed;
    failed.file = "x.wav";
    failed.error = "Not found: x.wav";
    // Taken from a failed file because only then does the line have an "error" field; a successful
    // one leaves it out, and the counts below would differ by one.
    const QByteArray line = json_line(failed);
    const std::vector<QStringList> rows = parse_csv(csv_header());
    ASSERT_EQ(rows.size(), 1u);
    QStringList header = rows[0];
    // The outputs, one column each, stand where the JSON line has its list.
    const qsizetype outputs = header.indexOf("waveform");
    ASSERT_GE(outputs, 0);
    EXPECT_EQ(header.mid(outputs, 5), (QStringList{"waveform", "spectrogram_linear",
                                                   "spectrogram_log", "dynamics", "report"}));
    // Folds the five output columns back into the single "outputs" field, so that the rest can be
    // compared name by name. What remains is the JSON fields plus the status.
    header.remove(outputs + 1, 4);
    header[outputs] = "outputs";
    ASSERT_EQ(header.size(), QJsonDocument::fromJson(line).object().size() + 1);
    EXPECT_EQ(header.last(), "status");
    qsizetype previous = -1;
    for (qsizetype i = 0; i + 1 < header.size(); ++i) {
        // Searched as a quoted name with its colon, so a name that is part of another does not
        // match. A field that is not found gives -1, which fails even for the first column because
        // previous starts at -1 too.
        const qsizetype at = line.indexOf("\"" + header[i].toUtf8() + "\":");
        EXPECT_GT(at, previous) << header[i].toStdString();
        previous = at;
    }
}

TEST(CliSummary, RowsReadBackCellForCell) {
    FileResult ok;
    // A quote, a comma and a line feed in one name: each would break the row if the cell were not
    // quoted.
    ok.file = QString::fromUtf8("dir/\"odd\", name\n\u00e9.wav");
    pipeline::AnalysisMetrics m;
    m.tempo = 0.1 + 0.2;
    m.crest = std::nan("");
    m.key = "F#";
    ok.metrics = m;
    // Each path goes to its column by its kind, not by its place in this list: the second entry
    // lands in "report", and the three kinds between stay empty.
    ok.outputs = {"/a/x,1_waveform.png", "/a/x,1.txt"};
    FileResult failed;
    failed.file = "gone.wav";
    failed.error = "Not found: one\n\nThis led to:\nStopped: two";
    // Stopped after two images: each in its own column, the others empty.
    failed.outputs = {"/a/g_waveform.png", "/a/g_spectrogram_linear.png"};
    FileResult skipped;
    skipped.file = "plain.wav";

    const QByteArray text = csv_header() + csv_row(ok, FileStatus::Done) +
                            csv_row(failed, FileStatus::Failed) +
                            csv_row(skipped, FileStatus::Skipped);
    const std::vector<QStringList> rows = parse_csv(text);
    ASSERT_EQ(rows.size(), 4u) << text.toStdString();
    // cell() below finds a column by its place in the header, which is only right if every row has
    // as many cells as the header.
    for (const QStringList& row : rows) ASSERT_EQ(row.size(), rows[0].size());
    // Row 0 is the header, so 1 is the finished file, 2 the failed one and 3 the skipped one.
    auto cell = [&](std::size_t row, const char* column) {
        return rows[row][rows[0].indexOf(QLatin1String(column))];
    };
    EXPECT_EQ(cell(1, "file"), ok.file);
    EXPECT_EQ(cell(1, "ok"), "true");
    EXPECT_EQ(cell(1, "tempo"), "0.30000000000000004");
    EXPECT_EQ(cell(1, "crest"), "");  // not a number: no value
    EXPECT_EQ(cell(1, "key"), "F#");
    EXPECT_EQ(cell(1, "waveform"), QDir::toNativeSeparators("/a/x,1_waveform.png"));
    EXPECT_EQ(cell(1, "spectrogram_log"), "");
    EXPECT_EQ(cell(1, "report"), QDir::toNativeSeparators("/a/x,1.txt"));
    EXPECT_EQ(cell(1, "error"), "");
    EXPECT_EQ(cell(1, "status"), "done");
    EXPECT_EQ(cell(2, "ok"), "false");
    EXPECT_EQ(cell(2, "tempo"), "");
    m.tempo = 0.0;  // no beat found
    // Needs a fresh text: rows, and cell() with it, still hold the table written before the tempo
    // changed.
    ok.metrics = m;
    EXPECT_EQ(parse_csv(csv_header() +
                        csv_row(ok, FileStatus::Done))[1][rows[0].indexOf(QLatin1String("tempo"))],
              "");
    EXPECT_EQ(cell(2, "key"), "");
    EXPECT_EQ(cell(2, "error").toStdString(), *failed.error);
    EXPECT_EQ(cell(2, "status"), "failed");
    EXPECT_EQ(cell(2, "waveform"), QDir::toNativeSeparators("/a/g_waveform.png"));
    EXPECT_EQ(cell(2, "spectrogram_linear"),
              QDir::toNativeSeparators("/a/g_spectrogram_linear.png"));
    EXPECT_EQ(cell(2, "report"), "");
    // Every value of a skipped file is empty but its name, ok and status.
    QStringList skipped_row(rows[0].size(), QString());
    skipped_row.first() = "plain.wav";
    // Skipping is not a failure, so ok reads true although nothing was measured.
    skipped_row[1] = "true";
    skipped_row.last() = "skipped";
    EXPECT_EQ(rows[3], skipped_row);
}

// A text cell whose first significant character could start a formula gets an apostrophe in front,
// which makes a spreadsheet take it as text.
TEST(CliSummary, TextASpreadsheetWouldTakeForAFormulaIsDefused) {
    struct Case {
        QString file;
        QString cell;  // as a spreadsheet shows it
    };
    // Leading white space and invisible characters do not hide the sign, and the full-width equals
    // sign counts as one. Signs further in, as in "a=b.wav", are harmless and stay as they are. A
    // name that already starts with an apostrophe gets no second one.
    const Case cases[] = {
        {"=1+2.wav", "'=1+2.wav"},
        {"+SUM(1,1).wav", "'+SUM(1,1).wav"},
        {"@cmd.wav", "'@cmd.wav"},
        {"-2+3.wav", "'-2+3.wav"},
        {"\tx.wav", "'\tx.wav"},
        {"\rx.wav", "'\rx.wav"},
        {"\nx.wav", "'\nx.wav"},
        {"  =HYPERLINK(1).wav", "'  =HYPERLINK(1).wav"},
        {QString::fromUtf8("\uff1d1+2.wav"), QString::fromUtf8("'\uff1d1+2.wav")},
        // Behind what a reader may drop: a byte order mark, a zero-width space, a no-break space.
        {QChar(0xfeff) + QString("=1+2.wav"), QString("'") + QChar(0xfeff) + "=1+2.wav"},
        {QString::fromUtf8("\u200b+1.wav"), QString::fromUtf8("'\u200b+1.wav")},
        {QString::fromUtf8("\u00a0-1.wav"), QString::fromUtf8("'\u00a0-1.wav")},
        {"-1.wav", "'-1.wav"},
        {"a=b.wav", "a=b.wav"},
        {"lib/-live-.wav", "lib/-live-.wav"},
        {"'quoted.wav", "'quoted.wav"},
        {"song.wav", "song.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        FileResult r;
        r.file = c.file;
        pipeline::AnalysisMetrics m;
        // Negative on purpose: it starts with the same "-" as the names above, but as a number it
        // must not get the apostrophe, or a spreadsheet could not calculate with it.
        m.avg_rms_db = -20.5;
        r.metrics = m;
        r.outputs = {"-/x_waveform.png"};
        const std::vector<QStringList> rows =
            parse_csv(csv_header() + csv_row(r, FileStatus::Done));
        ASSERT_EQ(rows.size(), 2u);
        const auto cell = [&](const char* column) { return rows[1][rows[0].indexOf(column)]; };
        EXPECT_EQ(cell("file"), c.cell);
        EXPECT_EQ(cell("waveform"),
                  "'" + QDir::toNativeSeparators(
                            "-/x_waveform.png"));  // every text cell, not only the name
        EXPECT_EQ(cell("avg_rms_db"), "-20.5");    // numbers stay numbers
    }
}

// The system is passed in, so all three answers are checked on whichever machine runs the test.
// Excel needs the mark to read a CSV file as UTF-8; elsewhere it would only be stray bytes before
// the first column name.
TEST(CliSummary, ByteOrderMarkOnWindowsOnly) {
    const QByteArray bom("\xef\xbb\xbf");
    const QByteArray plain = csv_header(env::Os::Other);
    EXPECT_FALSE(plain.startsWith(bom));
    EXPECT_EQ(csv_header(env::Os::Mac), plain);
    EXPECT_EQ(csv_header(env::Os::Windows), bom + plain);
}

TEST(CliText, NamesCannotDriveTheTerminal) {
    struct Case {
        QString name;
        QString shown;
    };
    // The first row would set the window title and turn the text red. U+009B does the work of ESC
    // [ in a single character, and U+202E makes "gnp.wav" read backwards. A lone surrogate is
    // escaped, while the pair that forms the musical note is kept. Plain backslashes are not
    // doubled, so the result is for reading and cannot be turned back into the name.
    const Case cases[] = {
        {"\x1b]0;PWNED\a\x1b[31mred.wav", "\\x1b]0;PWNED\\x07\\x1b[31mred.wav"},
        {QString::fromUtf8("\u009b31mc1.wav"), "\\x9b31mc1.wav"},
        {"del\x7f.wav", "del\\x7f.wav"},
        {"line\nbreak\r.wav", "line\\x0abreak\\x0d.wav"},
        {"tab\t.wav", "tab\\x09.wav"},
        {QString::fromUtf8("\u202egnp.wav"), "\\u202egnp.wav"},
        {QString::fromUtf8("a\u2066b\u2069\u200f\u061c.wav"), "a\\u2066b\\u2069\\u200f\\u061c.wav"},
        {QString::fromUtf8("sep\u2028.wav"), "sep\\u2028.wav"},
        {QString(QChar(0xd800)) + "x.wav", "\\ud800x.wav"},
        {QString::fromUtf8("é 日本 \U0001f3b5 ü.wav"),
         QString::fromUtf8("é 日本 \U0001f3b5 ü.wav")},
        {"C:\\Music\\a \"b\".wav", "C:\\Music\\a \"b\".wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        EXPECT_EQ(shown_name(c.name), c.shown);
        // In a JSON line the name is escaped the JSON way: nothing unsafe is left in the line,
        // and a reader gets the name back exactly.
        FileResult r;
        r.file = c.name;
        const QByteArray line = json_line(r);
        // Escaping the finished line again must change nothing, which shows that no character is
        // left in it that shown_name() would have replaced.
        EXPECT_EQ(shown_name(QString::fromUtf8(line)), QString::fromUtf8(line));
        // A lone surrogate has no UTF-8 form, so that one name cannot come back exactly from the
        // line and is left out of the comparison.
        if (!c.name.front().isSurrogate()) {
            EXPECT_EQ(QJsonDocument::fromJson(line).object()["file"].toString(), c.name);
        }
    }
    // A message keeps its own line breaks, and only those.
    EXPECT_EQ(terminal_text("a\x1b[2J\nb\r"), "a\\x1b[2J\nb\\x0d");
}

// The heading names the file, so the message below it need not. Every line carries the tool's
// prefix, and blank lines are dropped.
TEST(CliText, AFailedFileIsNamedOnceOnLinesOfTheTool) {
    struct Case {
        QString file;
        QStringList mentions;
        QString error;
        QStringList lines;
    };
    // The mentions are the spellings under which the message may name the file. A mention at the
    // end goes along with its colon and quotes, and one that opens the sentence becomes "this
    // file". Another path stays: '/m/b.txt' is the very thing the user has to know about.
    const Case cases[] = {
        {"missing.wav",
         {"missing.wav", "/m/missing.wav", "/m/missing.wav", "missing.wav"},
         "Not found: No such file or directory: 'missing.wav'",
         {"orv-cli: missing.wav failed:", "orv-cli:   Not found: No such file or directory"}},
        {"lib/x.mp3",
         {"lib/x.mp3", "/m/lib/x.mp3", "/m/lib/x.mp3", "x.mp3"},
         "Not decodable: avformat_open_input() failed: Invalid data\n\nThis led to:\n\nNot "
         "decodable: Could not read audio: x.mp3",
         {"orv-cli: lib/x.mp3 failed:",
          "orv-cli:   Not decodable: avformat_open_input() failed: Invalid data",
          "orv-cli:   This led to:", "orv-cli:   Not decodable: Could not read audio"}},
        {"hi.wav",
         {"hi.wav", "/m/hi.wav", "/m/hi.wav", "hi.wav"},
         "Not supported: '/m/hi.wav' claims a sample rate of 9000000 Hz",
         {"orv-cli: hi.wav failed:",
          "orv-cli:   Not supported: this file claims a sample rate of 9000000 Hz"}},
        {"b.wav",
         {"b.wav", "/m/b.wav", "/m/b.wav", "b.wav"},
         "Refused to overwrite: '/m/b.txt' is a folder",
         {"orv-cli: b.wav failed:", "orv-cli:   Refused to overwrite: '/m/b.txt' is a folder"}},
        {"\x1b[2Jx.wav",
         {"\x1b[2Jx.wav", "/m/\x1b[2Jx.wav", "/m/\x1b[2Jx.wav", "\x1b[2Jx.wav"},
         "Not found: No such file or directory: '\x1b[2Jx.wav'\nTip: \x1b[2J",
         {"orv-cli: \\x1b[2Jx.wav failed:", "orv-cli:   Not found: No such file or directory",
          "orv-cli:   Tip: \\x1b[2J"}},
    };
    // A line break in a name breaks no line.
    const QString broken = "a\norv-cli: 0 failed.wav";
    // The second half of this name imitates a line of the tool. The name must be taken out of the
    // message before that is split into lines; otherwise the split would cut the name in two and
    // leave the imitation standing as a line of its own.
    const Case with_break{broken,
                          {broken, "/m/" + broken, "/m/" + broken, broken},
                          "Not found: No such file or directory: '" + broken + "'",
                          {"orv-cli: a\\x0aorv-cli: 0 failed.wav failed:",
                           "orv-cli:   Not found: No such file or directory"}};
    // The rows are picked by index so that with_break can join them. A row added to cases runs
    // only once its index is listed here too.
    for (const Case& c : {cases[0], cases[1], cases[2], cases[3], cases[4], with_break}) {
        SCOPED_TRACE(c.file.toStdString());
        const QStringList lines = failure_lines(c.file, c.mentions, c.error);
        EXPECT_EQ(lines, c.lines);
        // Counts the escaped form over all lines together: once in the heading and not again in
        // the message.
        EXPECT_EQ(lines.join('\n').count(shown_name(c.file)), 1);
    }
}

}  // namespace
}  // namespace orv::cli
