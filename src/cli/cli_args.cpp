// The pure half of the command-line tool: arguments, help and the JSON line.
#include <array>
#include <charconv>
#include <cmath>
#include <type_traits>
#include <variant>
#include <vector>

#include "cli/cli.h"
#include "cli/library.h"
#include "env/env.h"

namespace orv::cli {
namespace {

void put(std::FILE* f, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), f);
    std::fflush(f);
}

std::optional<int> parse_jobs(const QString& text) {
    if (text.isEmpty() || text.size() > 4) return std::nullopt;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    }
    const int n = text.toInt();
    if (n < 1 || n > kMaxJobs) return std::nullopt;
    return n;
}

void append_string(QByteArray& out, const QString& s) {
    out += '"';
    for (const char c : s.toUtf8()) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (u < 0x20) {
                    static constexpr char kHex[] = "0123456789abcdef";
                    out += "\\u00";
                    out += kHex[u >> 4];
                    out += kHex[u & 0xf];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

void append_number(QByteArray& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";  // JSON has no NaN or infinity
        return;
    }
    std::array<char, 32> buf{};
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v);
    out.append(buf.data(), r.ptr - buf.data());
}

void append_csv_cell(QByteArray& out, const QString& text) {
    const QByteArray bytes = text.toUtf8();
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
    const char* name;
    std::variant<std::monostate, bool, double, QString, QStringList> value;  // monostate: null
    bool left_out_when_null = false;  // the JSON line then has no such key
};

// The fields in the order they are shown; the same names for every result.
std::vector<Field> fields(const FileResult& r) {
    const auto* m = r.metrics ? &*r.metrics : nullptr;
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
    f.push_back(number("avg_rms_db", &pipeline::AnalysisMetrics::avg_rms_db));
    f.push_back(number("avg_centroid", &pipeline::AnalysisMetrics::avg_centroid));
    if (m && m->key) {
        f.push_back({"key", QString::fromStdString(*m->key)});
    } else {
        f.push_back({"key", std::monostate{}});
    }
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
    f.push_back({"outputs", r.outputs});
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
    QString line = QStringLiteral(" ");
    for (const std::string_view ext : kAudioExtensions) {
        const QString word = QStringLiteral(" .") + QLatin1String(ext.data(), ext.size());
        if (line.size() + word.size() > kWidth) {
            text += line + QLatin1Char('\n');
            line = QStringLiteral(" ");
        }
        line += word;
    }
    return text + line + QLatin1Char('\n');
}

}  // namespace

ParsedArgs parse_args(const QStringList& args) {
    Options o;
    auto fail = [](const QString& why) { return ParsedArgs{std::nullopt, why}; };
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--")) {
            o.files += args.mid(i + 1);
            break;
        }
        // An option with a value takes it as "--name=value" or as the next argument.
        std::optional<QString> value;
        auto takes_value = [&](QLatin1String name) {
            if (a == name) {
                if (i + 1 < args.size()) value = args[++i];
                return true;
            }
            if (a.startsWith(name + QLatin1Char('='))) {
                value = a.mid(name.size() + 1);
                return true;
            }
            return false;
        };
        if (a == QLatin1String("--json")) {
            o.json = true;
        } else if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            o.help = true;
        } else if (a == QLatin1String("--version")) {
            o.version = true;
        } else if (a == QLatin1String("-r") || a == QLatin1String("--recursive")) {
            o.recursive = true;
        } else if (a == QLatin1String("--skip-existing")) {
            o.skip_existing = true;
        } else if (takes_value(QLatin1String("--jobs"))) {
            if (!value) return fail(QStringLiteral("--jobs needs a number"));
            const std::optional<int> n = parse_jobs(*value);
            if (!n) {
                return fail(QStringLiteral("--jobs takes a whole number from 1 to %1, not '%2'")
                                .arg(kMaxJobs)
                                .arg(*value));
            }
            o.jobs = *n;
        } else if (takes_value(QLatin1String("--out"))) {
            if (!value || value->isEmpty()) return fail(QStringLiteral("--out needs a folder"));
            o.out_dir = *value;
        } else if (takes_value(QLatin1String("--summary"))) {
            if (!value || value->isEmpty()) return fail(QStringLiteral("--summary needs a file"));
            o.summary = *value;
        } else if (a.startsWith(QLatin1Char('-')) && a.size() > 1) {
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
    return QStringLiteral(
               "Usage: orv-cli [OPTIONS] [--] FILE|FOLDER...\n"
               "\n"
               "For each audio FILE, writes beside it four 300-dpi PNG images and a text report,\n"
               "replacing earlier ones of the same names:\n"
               "  NAME_waveform.png, NAME_spectrogram_linear.png, NAME_spectrogram_log.png,\n"
               "  NAME_dynamics.png and NAME.txt (container, codec, tags, loudness, measures).\n"
               "A FOLDER stands for the audio files in it, by name; hidden ones are left out.\n"
               "Audio files are those whose names end in (any case):\n"
               "%2"
               "\n"
               "Options:\n"
               "  -r, --recursive  take the audio files in the folders' subfolders too\n"
               "  --out DIR        write the outputs into DIR (made when missing) instead of\n"
               "                   beside each file; the names stay the same\n"
               "  --skip-existing  leave out files whose five outputs all exist and are newer\n"
               "                   than the audio\n"
               "  --summary FILE   write a CSV table at the end, a row per file: the JSON\n"
               "                   fields and a status (done, skipped, failed or stopped)\n"
               "  --json           print one JSON object per file instead of the paths written:\n"
               "                   file, ok, tempo, avg_rms_db, avg_centroid, key, key_estimate\n"
               "                   (key and mode, e.g. \"A minor\"), key_confidence (0 to 1),\n"
               "                   peak, crest, rolloff, zcr, loudness_lufs (the report's\n"
               "                   integrated loudness), loudness_range_lu (LRA), outputs, and\n"
               "                   error when the file failed; what was not measured is null\n"
               "  --jobs N         work on up to N files at once (1 to %1; default 1)\n"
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
               "Exit status: 0 when no file failed, 1 when any failed (or FFmpeg is missing),\n"
               "2 when the command line is wrong, 130 when stopped by Ctrl+C (128 + the\n"
               "signal); a stopped run leaves no half-written file.\n"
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

QByteArray csv_header() {
    QByteArray line;
    for (const Field& f : fields(FileResult{})) line += QByteArray(f.name) + ',';
    return line + "status\r\n";
}

QByteArray csv_row(const FileResult& r, FileStatus status) {
    QByteArray line;
    for (const Field& f : fields(r)) {
        if (const bool* b = std::get_if<bool>(&f.value)) {
            line += *b ? "true" : "false";
        } else if (const double* d = std::get_if<double>(&f.value)) {
            if (std::isfinite(*d)) append_number(line, *d);
        } else if (const QString* text = std::get_if<QString>(&f.value)) {
            append_csv_cell(line, *text);
        } else if (const QStringList* list = std::get_if<QStringList>(&f.value)) {
            append_csv_cell(line, list->join(QLatin1Char('\n')));
        }
        line += ',';
    }
    return line + status_word(status) + "\r\n";
}

std::optional<int> answer_without_files(const ParsedArgs& parsed, std::FILE* out, std::FILE* err) {
    if (!parsed.options) {
        put(err, QStringLiteral("orv-cli: %1\nTry 'orv-cli --help' for more information.\n")
                     .arg(parsed.error));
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
