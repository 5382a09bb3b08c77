// The pure half of the command-line tool: arguments, help and the JSON line.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <QDir>

#include "cli/cli.h"
#include "cli/console_text.h"
#include "cli/library.h"
#include "env/env.h"
#include "pipeline/paths.h"

namespace orv::cli {
namespace {

// Turns the command line into options or an error message, and one file's result into the text
// that reports it. Arguments go through parse_args; answer_without_files then settles usage
// errors, help and version itself, or returns nullopt so that the work can begin. Results go
// through fields, the one list of names and values that json_line, csv_header and csv_row walk,
// which keeps both formats in the same order under the same names. Names and messages meant for a
// terminal or a JSON line pass through escaped. Nothing is remembered between calls, and only
// answer_without_files writes to a stream.
void put(std::FILE* f, const QString& text) {
    write_text(f, text.toUtf8());
}

// A whole number from `lo` to `hi` written in digits only (no sign, no spaces); the length is
// bounded before converting, so no text can overflow it.
std::optional<int> whole_number(QStringView text, int lo, int hi) {
    // Six digits are just enough for kMaxShards (100000), and 999999 still fits an int. Leading
    // zeros count towards the length, so "0000001" is refused although its value is in range.
    if (text.isEmpty() || text.size() > 6) return std::nullopt;
    for (QChar c : text) {
        // Compared with the ASCII digits themselves, because QChar::isDigit would also accept the
        // digits of other scripts.
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    }
    const int n = text.toInt();
    if (n < lo || n > hi) return std::nullopt;
    return n;
}

std::optional<int> parse_jobs(const QString& text) {
    return whole_number(text, 1, kMaxJobs);
}

// "K/N" with 1 <= K <= N <= kMaxShards.
std::optional<std::pair<int, int>> parse_shard(const QString& text) {
    // The first slash divides the text. A second one ends up in the part for N and fails the digit
    // test there, so "1/2/3" is refused.
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    if (slash < 0) return std::nullopt;
    // N is read before K because it is K's upper bound: "4/3" gives N = 3, and then 4 is out of
    // range.
    const std::optional<int> n = whole_number(QStringView(text).mid(slash + 1), 1, kMaxShards);
    if (!n) return std::nullopt;
    const std::optional<int> k = whole_number(QStringView(text).left(slash), 1, *n);
    if (!k) return std::nullopt;
    return std::pair{*k, *n};
}

// Characters a name must not bring to a terminal raw: C0 and C1 controls and DEL (cursor moves,
// window titles, colours), the line and paragraph separators, and the bidirectional marks,
// overrides and isolates (which make a name read as another). Unpaired surrogates are handled
// where the text is walked.
bool unsafe_on_terminal(char16_t c) {
    // Tab, line feed and carriage return are in the first range too; a caller that wants one of
    // them left alone names it in the `keep` of escaped.
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x061c || c == 0x200e || c == 0x200f ||
           c == 0x2028 || c == 0x2029 || (c >= 0x202a && c <= 0x202e) ||
           (c >= 0x2066 && c <= 0x2069);
}

// Walks `text` by code point; units that are unsafe (or an unpaired surrogate) and not in `keep`
// go through `escape`, the rest are copied.
template <typename Escape>
QString escaped(const QString& text, QStringView keep, Escape escape) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A valid pair is copied whole and the index moves past its second half, so characters
        // beyond U+FFFF, such as emoji, stay intact. A high surrogate at the very end, or one
        // followed by anything else, falls to the next branch as unpaired.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out += c;
            out += text[++i];
        } else if ((c.isSurrogate() || unsafe_on_terminal(c.unicode())) && !keep.contains(c)) {
            out += escape(c.unicode());
        } else {
            out += c;
        }
    }
    return out;
}

// Lower-case hexadecimal, padded with zeros to at least `digits` places: 0x7 with 2 gives "07".
// The cast makes arg format a number, not a character.
QString hex(char16_t c, int digits) {
    return QStringLiteral("%1").arg(static_cast<uint>(c), digits, 16, QLatin1Char('0'));
}

// "\x1b" for a unit that fits a byte, "\u202e" for the others.
QString c_escape(char16_t c) {
    // Made for reading, not for converting back: a backslash in the name itself is not doubled, so
    // a name that spells out "\x1b" in plain letters prints the same as one holding the control
    // character.
    return c < 0x100 ? QStringLiteral("\\x") + hex(c, 2) : QStringLiteral("\\u") + hex(c, 4);
}

// Appends `s` as a quoted JSON string in UTF-8. Unpaired surrogates must be escaped before toUtf8,
// which has no encoding for them and would put a replacement character in their place.
void append_string(QByteArray& out, const QString& s) {
    QString text = s;
    // The order matters: backslashes are doubled first, then quotes and controls get theirs. The
    // other way round, the backslash put before a quote would itself be doubled and the string
    // would end early.
    text.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('"'), QLatin1String("\\\""));
    text = escaped(text, {}, [](char16_t c) -> QString {
        switch (c) {
            case '\n':
                return QStringLiteral("\\n");
            case '\r':
                return QStringLiteral("\\r");
            case '\t':
                return QStringLiteral("\\t");
            default:
                return QStringLiteral("\\u") + hex(c, 4);
        }
    });
    out += '"' + text.toUtf8() + '"';
}

void append_number(QByteArray& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";  // JSON has no NaN or infinity
        return;
    }
    // The longest shortest form of a double has 24 characters (-2.2250738585072014e-308), so the
    // conversion cannot run out of room. std::to_chars also ignores the locale, so the decimal
    // sign is a point everywhere, as JSON and the comma-separated summary need.
    std::array<char, 32> buf{};
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v);
    out.append(buf.data(), r.ptr - buf.data());
}

// Whether a spreadsheet would read a text cell as a formula (or, with a tab or a line break in
// front, show it shifted so that one could hide): the cells OWASP's advice on CSV injection names,
// their full-width forms, which some spreadsheets take as the same, and any of them after spaces
// or invisible characters (a byte order mark, a zero-width space), which a reader may drop.
bool looks_like_formula(const QString& text) {
    if (text.isEmpty()) return false;
    // Tested before the skipping below, which counts these three as white space and would pass
    // over them: "\tabc" is caught here although no formula sign follows.
    if (text[0] == QLatin1Char('\t') || text[0] == QLatin1Char('\r') ||
        text[0] == QLatin1Char('\n')) {
        return true;
    }
    // Other_Format is the Unicode category of the byte order mark and the zero-width space, which
    // isSpace does not cover. Thus "  =1+1" is judged by its "=".
    qsizetype i = 0;
    while (i < text.size() && (text[i].isSpace() || text[i].category() == QChar::Other_Format)) ++i;
    if (i == text.size()) return false;
    switch (text[i].unicode()) {
        case u'=':
        case u'+':
        case u'-':
        case u'@':
        case u'\uff1d':  // full-width = + - @
        case u'\uff0b':
        case u'\uff0d':
        case u'\uff20':
            return true;
        default:
            return false;
    }
}

// Two separate protections: the apostrophe stops the text being read as a formula, the quotes keep
// it in one cell. The apostrophe goes in first and so ends up inside the quotes: the text =A1,"x"
// is written as "'=A1,""x""". Empty text adds nothing, which makes an empty cell.
void append_csv_cell(QByteArray& out, const QString& text) {
    const QByteArray bytes =
        looks_like_formula(text) ? (QLatin1Char('\'') + text).toUtf8() : text.toUtf8();
    // Searching and doubling byte by byte is sound in UTF-8, where the bytes of a multi-byte
    // character are never equal to an ASCII character.
    if (!bytes.contains(',') && !bytes.contains('"') && !bytes.contains('\n') &&
        !bytes.contains('\r')) {
        out += bytes;
        return;
    }
    out += '"';
    for (const char c : bytes) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

const char* status_word(FileStatus status) {
    // Without a default label the compiler can warn when FileStatus gains a value that has no word
    // here. The return after the switch gives the function a result on every path.
    switch (status) {
        case FileStatus::Done:
            return "done";
        case FileStatus::Skipped:
            return "skipped";
        case FileStatus::Failed:
            return "failed";
        case FileStatus::Stopped:
            break;
    }
    return "stopped";
}

// One field of a file's result, as both the JSON line and the summary show it.
struct Field {
    // Both a JSON key and a column heading, written to the heading without quoting, so it must
    // hold no comma, quote or line break. The pointer is not owned; the names given in fields are
    // string literals.
    const char* name;
    // The type of the value steers the output as well: csv_header and csv_row take a QStringList
    // to be the outputs and spread it over the output columns, so a second field of that type
    // would be spread the same way.
    std::variant<std::monostate, bool, double, QString, QStringList> value;  // monostate: null
    bool left_out_when_null = false;  // the JSON line then has no such key
};

// The fields in the order they are shown; the same names for every result.
std::vector<Field> fields(const FileResult& r) {
    // Null when the file has no metrics; the measures then become null fields but are still
    // listed. The number, order and names of the fields must not depend on the result, or the
    // summary's rows would no longer line up with the heading that csv_header makes from an empty
    // result.
    const auto* m = r.metrics ? &*r.metrics : nullptr;
    // Takes a pointer to the member instead of its value, so that the test for missing metrics is
    // made here once and not at every call.
    auto number = [&](const char* name, double pipeline::AnalysisMetrics::*member) {
        return m ? Field{name, m->*member} : Field{name, std::monostate{}};
    };
    std::vector<Field> f;
    f.push_back({"file", r.file});
    f.push_back({"ok", r.ok()});
    // 0 BPM is the analysis saying it found no beat: not measured, so null like other absences.
    if (m && m->tempo > 0.0) {
        f.push_back({"tempo", m->tempo});
    } else {
        f.push_back({"tempo", std::monostate{}});
    }
    // A confidence is shown only beside a tempo: when the tempo is null, so is this, even if the
    // analysis gave one.
    f.push_back(m && m->tempo > 0.0 && m->tempo_confidence
                    ? Field{"tempo_confidence", *m->tempo_confidence}
                    : Field{"tempo_confidence", std::monostate{}});
    f.push_back(number("avg_rms_db", &pipeline::AnalysisMetrics::avg_rms_db));
    f.push_back(number("avg_centroid", &pipeline::AnalysisMetrics::avg_centroid));
    if (m && m->key) {
        f.push_back({"key", QString::fromStdString(*m->key)});
    } else {
        f.push_back({"key", std::monostate{}});
    }
    // Turns an optional into a field, null when it is empty. The choice between the two returns
    // has to be made at compile time, because the conversion from std::string would not compile
    // for a number.
    const auto optional = [](const char* name, const auto& value) -> Field {
        if (!value) return {name, std::monostate{}};
        if constexpr (std::is_same_v<std::decay_t<decltype(*value)>, std::string>) {
            return {name, QString::fromStdString(*value)};
        } else {
            return {name, *value};
        }
    };
    f.push_back(optional("key_estimate", m ? m->key_estimate : std::nullopt));
    f.push_back(optional("key_confidence", m ? m->key_confidence : std::nullopt));
    f.push_back(number("peak", &pipeline::AnalysisMetrics::peak));
    f.push_back(number("crest", &pipeline::AnalysisMetrics::crest));
    f.push_back(number("rolloff", &pipeline::AnalysisMetrics::rolloff));
    f.push_back(number("zcr", &pipeline::AnalysisMetrics::zcr));
    f.push_back(optional("loudness_lufs", r.loudness_lufs));
    f.push_back(optional("loudness_range_lu", r.loudness_range_lu));
    // With no outputs this stays an empty list, not a null: the JSON line shows [] and the summary
    // its full set of empty cells.
    QStringList outputs;
    for (const QString& path : r.outputs) outputs << QDir::toNativeSeparators(path);
    f.push_back({"outputs", outputs});
    // Both branches set left_out_when_null, so the JSON line of a file without an error has no
    // "error" key; the summary ignores the flag and leaves the cell empty.
    if (r.error) {
        f.push_back({"error", QString::fromStdString(*r.error), true});
    } else {
        f.push_back({"error", std::monostate{}, true});
    }
    return f;
}

// The audio extensions for the help, as ".aac .ac3 ...", in lines of at most 79 characters.
QString audio_extensions_text() {
    constexpr qsizetype kWidth = 79;
    QString text;
    // A line starts with one space and each word brings its own, which makes the two-space indent
    // of the help. The width is checked before a word is added, so the word that would pass it
    // opens the next line.
    QString line = QStringLiteral(" ");
    for (const std::string_view ext : kAudioExtensions) {
        const QString word = QStringLiteral(" .") + QLatin1String(ext.data(), ext.size());
        if (line.size() + word.size() > kWidth) {
            text += line + QLatin1Char('\n');
            line = QStringLiteral(" ");
        }
        line += word;
    }
    // The last line gets its line feed here, which is why the usage text has none after its "%2".
    return text + line + QLatin1Char('\n');
}

}  // namespace

QString shown_name(const QString& name) {
    return escaped(name, {}, c_escape);
}

// Only the line feed is kept; a carriage return or a tab still comes out escaped, so a quoted name
// cannot write over the start of its line.
QString terminal_text(const QString& text) {
    static constexpr char16_t kLineFeed = u'\n';
    return escaped(text, QStringView(&kLineFeed, 1), c_escape);
}

QStringList failure_lines(const QString& file, const QStringList& mentions, const QString& error) {
    QStringList names;
    for (const QString& m : mentions) {
        // An empty mention would match wherever two single quotes stand together, turning them
        // into "this file", so it is dropped along with duplicates.
        if (!m.isEmpty() && !names.contains(m)) names << m;
    }
    // The longest first, so a path is taken whole before the name at its end.
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
    QString text = error;
    for (const QString& name : names) {
        // "No such file or directory: 'x.wav'" says it all without the name. Whole-text
        // replacements, so that a name with a line break in it is still found.
        for (const QString& end :
             {QStringLiteral(": '%1'").arg(name), QStringLiteral(": ") + name}) {
            // A mention after a colon is cut only where it ends a line, so a sentence that goes on
            // after the name keeps its words. The last line has no line feed behind it and is
            // handled by the chop that follows.
            text.replace(end + QLatin1Char('\n'), QStringLiteral("\n"));
            if (text.endsWith(end)) text.chop(end.size());
        }
        // Inside a sentence only the quoted form is replaced: "cannot read 'x.wav' again" becomes
        // "cannot read this file again". Bare names stay, as a short one could be part of another
        // word.
        text.replace(QLatin1Char('\'') + name + QLatin1Char('\''), QStringLiteral("this file"));
    }
    QStringList lines{QStringLiteral("orv-cli: %1 failed:").arg(shown_name(file))};
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        // Escaping comes last, after the names were searched for in their raw form; an escaped
        // name would no longer match its mention. Blank lines are dropped.
        if (!line.trimmed().isEmpty()) lines << QStringLiteral("orv-cli:   ") + terminal_text(line);
    }
    return lines;
}

// Goes through the arguments twice: once for the help alone, then from left to right for
// everything else, stopping at the first mistake. Options may stand before or after files. When
// one is repeated the last value counts ("--jobs 2 --jobs 4" gives 4), while files add up.
ParsedArgs parse_args(const QStringList& args) {
    Options o;
    auto fail = [](const QString& why) { return ParsedArgs{std::nullopt, why}; };
    // As GNU tools do: the help wins over anything else on the line, mistakes included.
    for (const QString& a : args) {
        if (a == QLatin1String("--")) break;
        // This pass does not know which arguments are values of options, so "--out --help" shows
        // the help and does not name a folder.
        if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            o.help = true;
            return {o, {}};
        }
    }
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--")) {
            o.files += args.mid(i + 1);
            break;
        }
        // An option with a value takes it as "--name=value" or as the next argument.
        std::optional<QString> value;
        // True means that `a` is this option, not that it has a value: "--jobs" as the last
        // argument returns true with `value` empty, and the branch reports it. The next argument
        // is taken whatever it looks like, so "--out --json" names a folder "--json". Advancing
        // `i` here keeps the outer loop from reading the value again.
        auto takes_value = [&](QLatin1String name) {
            if (a == name) {
                if (i + 1 < args.size()) value = args[++i];
                return true;
            }
            // The equals sign is part of the match, so "--jobsx" is not taken for "--jobs" and
            // ends as an unknown option. "--jobs=" gives an empty value, which whole_number
            // refuses.
            if (a.startsWith(name + QLatin1Char('='))) {
                value = a.mid(name.size() + 1);
                return true;
            }
            return false;
        };
        if (a == QLatin1String("--json")) {
            o.json = true;
        } else if (a == QLatin1String("--version")) {
            // Unlike the help, this does not end the parsing: a mistake later on the line is still
            // a usage error.
            o.version = true;
        } else if (a == QLatin1String("-r") || a == QLatin1String("--recursive")) {
            o.recursive = true;
        } else if (a == QLatin1String("-q") || a == QLatin1String("--quiet")) {
            o.quiet = true;
        } else if (a == QLatin1String("--skip-existing")) {
            o.skip_existing = true;
        } else if (takes_value(QLatin1String("--jobs"))) {
            if (!value) return fail(QStringLiteral("--jobs needs a number"));
            const std::optional<int> n = parse_jobs(*value);
            if (!n) {
                // What the user typed is filled in last, so a "%1" in it is printed as it stands
                // and not replaced by the limit.
                return fail(QStringLiteral("--jobs takes a whole number from 1 to %1, not '%2'")
                                .arg(kMaxJobs)
                                .arg(*value));
            }
            o.jobs = *n;
        } else if (takes_value(QLatin1String("--shard"))) {
            if (!value) return fail(QStringLiteral("--shard needs K/N"));
            const auto shard = parse_shard(*value);
            if (!shard) {
                return fail(QStringLiteral("--shard takes K/N, whole numbers with 1 <= K <= N <= "
                                           "%1 (such as 2/3), not '%2'")
                                .arg(kMaxShards)
                                .arg(*value));
            }
            std::tie(o.shard, o.shards) = *shard;
        } else if (takes_value(QLatin1String("--out"))) {
            // An empty value, as from "--out=", counts as missing: the field is empty by default,
            // so the two could not be told apart later.
            if (!value || value->isEmpty()) return fail(QStringLiteral("--out needs a folder"));
            o.out_dir = *value;
        } else if (takes_value(QLatin1String("--summary"))) {
            if (!value || value->isEmpty()) return fail(QStringLiteral("--summary needs a file"));
            o.summary = *value;
        } else if (a.startsWith(QLatin1Char('-')) && a.size() > 1) {
            // Short options cannot be joined, so "-rq" arrives here as unknown. A lone "-" is let
            // through by the length test and becomes a file.
            return fail(QStringLiteral("unknown option '%1' (a file whose name starts with '-' "
                                       "goes after '--')")
                            .arg(a));
        } else {
            o.files << a;
        }
    }
    if (o.files.isEmpty() && !o.help && !o.version)
        return fail(QStringLiteral("no audio file or folder given"));
    return {o, {}};
}

QString usage_text() {
    // The placeholders are filled by number, not by place: %1 is the job limit although %2, the
    // list of extensions, stands earlier in the text. A percent sign followed by a digit would be
    // taken for another placeholder.
    return QStringLiteral(
               "Usage: orv-cli [OPTIONS] [--] FILE|FOLDER...\n"
               "\n"
               "For each audio FILE, writes beside it four 300-dpi PNG images and a text report,\n"
               "replacing earlier ones of the same names:\n"
               "  NAME_waveform.png, NAME_spectrogram_linear.png, NAME_spectrogram_log.png,\n"
               "  NAME_dynamics.png and NAME.txt (container, codec, tags, loudness, measures).\n"
               "A FOLDER stands for the audio files in it, by name; hidden ones are left out.\n"
               "A scan stays inside the folders named: it enters no link to a folder, and takes\n"
               "a link to a file only when the file itself is inside the folder named.\n"
               "Audio files are those whose names end in (any case):\n"
               "%2"
               "\n"
               "Options:\n"
               "  -r, --recursive  take the audio files in the folders' subfolders too\n"
               "  --out DIR        write the outputs into DIR (made when missing) instead of\n"
               "                   beside each file; the names stay the same\n"
               "  --skip-existing  leave out files whose five outputs all exist, are whole and\n"
               "                   are newer than the audio\n"
               "  --summary FILE   write a CSV table at the end, a row per file: the JSON\n"
               "                   fields, the five outputs in columns of their own (waveform,\n"
               "                   spectrogram_linear, spectrogram_log, dynamics, report) and a\n"
               "                   status (done, skipped, failed or stopped); a text cell that\n"
               "                   starts like a formula (=, +, -, @) gets a leading '\n"
               "  --json           print one JSON object per file instead of the paths written:\n"
               "                   file, ok, tempo, tempo_confidence (0 to 1), avg_rms_db,\n"
               "                   avg_centroid, key, key_estimate (key and mode, e.g.\n"
               "                   \"A minor\"), key_confidence (0 to 1),\n"
               "                   peak, crest, rolloff, zcr, loudness_lufs (the report's\n"
               "                   integrated loudness), loudness_range_lu (LRA), outputs, and\n"
               "                   error when the file failed; what was not measured is null\n"
               "  --jobs N         work on up to N files at once (1 to %1; default 1; fewer\n"
               "                   when the free memory would not hold N jobs)\n"
               "  --shard K/N      take only the K-th of N shares of the files (every N-th file\n"
               "                   of the sorted list, from the K-th): N runs with the same\n"
               "                   arguments and K from 1 to N do every file once between\n"
               "                   them, on one machine or many; their summaries joined with\n"
               "                   cat make one table (only share 1 writes the header)\n"
               "  -q, --quiet      print no progress and no paths written: only errors and the\n"
               "                   final count (--json lines still come)\n"
               "  -h, --help       show this help and exit\n"
               "  --version        show the version and exit\n"
               "  --               end of options: what follows are files and folders, even\n"
               "                   names starting with '-'\n"
               "\n"
               "Standard output gets the paths written (or the JSON lines), in the order of the\n"
               "files; skipped files print nothing. Progress goes to standard error as\n"
               "\"[3/40] FILE: step\", with errors and, at the end, the counts of files done,\n"
               "skipped and failed. A failing file does not stop the others. Two files whose\n"
               "outputs would have the same names (song.mp3 and song.ogg in one folder) are not\n"
               "both done: the second fails. A file named twice is done once.\n"
               "\n"
               "Exit status: 0 when no file failed, 1 when any failed, when the arguments name\n"
               "no audio file at all (empty folders), when standard output could not be\n"
               "written or when FFmpeg is missing, 2 when the command line is wrong, 130 when\n"
               "stopped by Ctrl+C (128 + the signal); a stopped run leaves no half-written\n"
               "file.\n"
               "\n"
               "Needs FFmpeg's command-line tools, ffmpeg and ffprobe, beside orv-cli or on "
               "PATH.\n")
        .arg(kMaxJobs)
        .arg(audio_extensions_text());
}

QByteArray json_line(const FileResult& r) {
    QByteArray out = "{";
    bool first = true;
    for (const Field& f : fields(r)) {
        const bool null = std::holds_alternative<std::monostate>(f.value);
        // Left out before the comma is written, so a missing key leaves no stray comma behind.
        if (null && f.left_out_when_null) continue;
        if (!first) out += ',';
        first = false;
        append_string(out, QLatin1String(f.name));
        out += ':';
        if (null) {
            out += "null";
        } else if (const bool* b = std::get_if<bool>(&f.value)) {
            out += *b ? "true" : "false";
        } else if (const double* d = std::get_if<double>(&f.value)) {
            append_number(out, *d);
        } else if (const QString* text = std::get_if<QString>(&f.value)) {
            append_string(out, *text);
        } else {
            // Reached by elimination: the other four alternatives were tested above. A new
            // alternative in Field needs its own branch before this one, or std::get would throw.
            const QStringList& list = std::get<QStringList>(f.value);
            out += '[';
            for (qsizetype i = 0; i < list.size(); ++i) {
                if (i > 0) out += ',';
                append_string(out, list[i]);
            }
            out += ']';
        }
    }
    out += '}';
    return out;
}

// The summary's columns for the outputs, in the order a job writes them.
QStringList output_columns() {
    // The position in this list is the column number that output_column returns: the images in the
    // order of kImages, then the report right after them. The two functions must change together.
    QStringList names;
    for (const pipeline::Image image : pipeline::kImages) names << pipeline::image_part(image);
    return names << QStringLiteral("report");
}

// Which output column a written file belongs to, by its name's end: "_<part>.png" for an image
// (no part's name ends another's), ".txt" for the report; -1 for neither.
qsizetype output_column(const QString& path) {
    // Only the end of the path is looked at, so the folder and the kind of separators do not
    // matter. The underscore belongs to the match: "song_waveform.png" is a waveform image,
    // "waveform.png" is not.
    for (qsizetype i = 0; i < qsizetype(pipeline::kImages.size()); ++i) {
        const QString part = pipeline::image_part(pipeline::kImages[std::size_t(i)]);
        if (path.endsWith(QLatin1Char('_') + part + QLatin1String(".png"), Qt::CaseInsensitive))
            return i;
    }
    return path.endsWith(QLatin1String(".txt"), Qt::CaseInsensitive)
               ? qsizetype(pipeline::kImages.size())
               : -1;
}

QByteArray csv_header(env::Os os) {
    // Spreadsheets on Windows read a CSV file without a byte order mark in the ANSI code page.
    QByteArray line = os == env::Os::Windows ? QByteArray("\xef\xbb\xbf") : QByteArray();
    // An empty result is enough, since only names and types are used here; its outputs are still a
    // list, though an empty one, and so become the output columns.
    for (const Field& f : fields(FileResult{})) {
        if (std::holds_alternative<QStringList>(f.value)) {
            line += output_columns().join(QLatin1Char(',')).toLatin1() + ',';
        } else {
            line += QByteArray(f.name) + ',';
        }
    }
    return line + "status\r\n";
}

// A null field matches none of the branches and adds just its comma, which makes the empty cell.
// Numbers do not pass through append_csv_cell, so a loudness of -14.2 keeps its minus sign without
// an apostrophe.
QByteArray csv_row(const FileResult& r, FileStatus status) {
    QByteArray line;
    for (const Field& f : fields(r)) {
        if (const bool* b = std::get_if<bool>(&f.value)) {
            line += *b ? "true" : "false";
        } else if (const double* d = std::get_if<double>(&f.value)) {
            // Tested here because append_number would write "null" for such a value, where the
            // summary wants an empty cell.
            if (std::isfinite(*d)) append_number(line, *d);
        } else if (const QString* text = std::get_if<QString>(&f.value)) {
            append_csv_cell(line, *text);
        } else if (const QStringList* list = std::get_if<QStringList>(&f.value)) {
            // One cell for each output column whether or not it was written, so a failed file's
            // row is as wide as the others. A path that fits no column is left out.
            QStringList cells(output_columns().size());
            for (const QString& path : *list) {
                if (const qsizetype i = output_column(path); i >= 0) cells[i] = path;
            }
            for (qsizetype i = 0; i < cells.size(); ++i) {
                // Commas go only between these cells; the one after the last comes from the line
                // shared by all fields.
                if (i > 0) line += ',';
                append_csv_cell(line, cells[i]);
            }
        }
        line += ',';
    }
    return line + status_word(status) + "\r\n";
}

// For example, 1 GiB free holds three whole peaks of 300 MiB, so 8 asked become 3 and 2 asked stay
// 2. `asked` must not be negative, as it is compared as an unsigned number.
int jobs_within_memory(int asked, std::optional<std::uint64_t> available) {
    if (!available) return asked;
    // At least one job; never more than asked (none for a share without files).
    const std::uint64_t fit = std::max<std::uint64_t>(1, *available / kJobPeakBytes);
    return static_cast<int>(std::min<std::uint64_t>(fit, static_cast<std::uint64_t>(asked)));
}

std::vector<qsizetype> shard_places(qsizetype count, int shard, int shards) {
    std::vector<qsizetype> places;
    // For 10 files and 3 shares, share 2 takes places 1, 4 and 7. `shards` must be at least 1 or
    // the loop would not advance, which parse_shard ensures. A share beyond the number of files is
    // empty.
    for (qsizetype i = shard - 1; i < count; i += shards) places.push_back(i);
    return places;
}

QString rate_text(qsizetype files, double seconds) {
    // With no time elapsed the rate counts as 0, which avoids a division by zero and prints "0.0
    // files/h". Slow runs change to hours so that the figure stays readable: 3 files in 600 s are
    // 0.3 a minute, shown as "18.0 files/h".
    const double per_minute = seconds > 0.0 ? double(files) * 60.0 / seconds : 0.0;
    if (per_minute >= 10.0) return QStringLiteral("%1 files/min").arg(std::lround(per_minute));
    if (per_minute >= 1.0) return QStringLiteral("%1 files/min").arg(per_minute, 0, 'f', 1);
    return QStringLiteral("%1 files/h").arg(per_minute * 60.0, 0, 'f', 1);
}

QString time_left_text(double seconds) {
    // Rounded to whole minutes before hours are split off, so neither "60 min" nor "1 h 60 min"
    // can appear: 3590 s round to 60 minutes and read "about 1 h 00 min left". From 30 s on the
    // text says 1 minute. `seconds` must be finite for lround to have a defined result.
    const long minutes = std::lround(seconds / 60.0);
    if (minutes < 1) return QStringLiteral("less than a minute left");
    if (minutes < 60) return QStringLiteral("about %1 min left").arg(minutes);
    return QStringLiteral("about %1 h %2 min left")
        .arg(minutes / 60)
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

std::optional<int> answer_without_files(const ParsedArgs& parsed, std::FILE* out, std::FILE* err) {
    // Has to come first, since the tests below read the options, which a usage error does not
    // have. The message goes to `err`, while help and version are what was asked for and go to
    // `out`.
    if (!parsed.options) {
        // The error quotes what was typed, which may be anything.
        put(err, QStringLiteral("orv-cli: %1\nTry 'orv-cli --help' for more information.\n")
                     .arg(shown_name(parsed.error)));
        return kExitUsage;
    }
    if (parsed.options->help) {
        put(out, usage_text());
        return kExitOk;
    }
    if (parsed.options->version) {
        put(out, QStringLiteral("orv-cli %1\n").arg(QString::fromUtf8(env::APP_VERSION)));
        return kExitOk;
    }
    return std::nullopt;
}

}  // namespace orv::cli
