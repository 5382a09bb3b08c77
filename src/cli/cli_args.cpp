// The pure half of the command-line tool: arguments, help and the JSON line.
#include <array>
#include <charconv>
#include <cmath>

#include "cli/cli.h"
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

void append_number(QByteArray& out, std::optional<double> v) {
    if (!v || !std::isfinite(*v)) {
        out += "null";  // JSON has no NaN or infinity
        return;
    }
    std::array<char, 32> buf{};
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), *v);
    out.append(buf.data(), r.ptr - buf.data());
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
        if (a == QLatin1String("--json")) {
            o.json = true;
        } else if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            o.help = true;
        } else if (a == QLatin1String("--version")) {
            o.version = true;
        } else if (a == QLatin1String("--jobs") || a.startsWith(QLatin1String("--jobs="))) {
            QString value;
            if (a.size() > 6) {
                value = a.mid(7);
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                return fail(QStringLiteral("--jobs needs a number"));
            }
            const std::optional<int> n = parse_jobs(value);
            if (!n) {
                return fail(QStringLiteral("--jobs takes a whole number from 1 to %1, not '%2'")
                                .arg(kMaxJobs)
                                .arg(value));
            }
            o.jobs = *n;
        } else if (a.startsWith(QLatin1Char('-')) && a.size() > 1) {
            return fail(QStringLiteral("unknown option '%1' (a file whose name starts with '-' "
                                       "goes after '--')")
                            .arg(a));
        } else {
            o.files << a;
        }
    }
    if (o.files.isEmpty() && !o.help && !o.version)
        return fail(QStringLiteral("no audio file given"));
    return {o, {}};
}

QString usage_text() {
    return QStringLiteral(
               "Usage: orv-cli [--json] [--jobs N] [--] FILE...\n"
               "\n"
               "For each audio FILE, writes beside it four 300-dpi PNG images and a text report,\n"
               "replacing earlier ones of the same names:\n"
               "  NAME_waveform.png, NAME_spectrogram_linear.png, NAME_spectrogram_log.png,\n"
               "  NAME_dynamics.png and NAME.txt (container, codec, tags, loudness, measures).\n"
               "\n"
               "Options:\n"
               "  --json       print one JSON object per file instead of the paths written:\n"
               "               file, ok, tempo, avg_rms_db, avg_centroid, key, key_estimate\n"
               "               (key and mode, e.g. \"A minor\"), key_confidence (0 to 1), peak, "
               "crest,\n"
               "               rolloff, zcr, loudness_lufs (the report's integrated loudness),\n"
               "               loudness_range_lu (LRA), outputs, and error when the file\n"
               "               failed; a value that could not be measured is null\n"
               "  --jobs N     work on up to N files at once (1 to %1; default 1)\n"
               "  -h, --help   show this help and exit\n"
               "  --version    show the version and exit\n"
               "  --           end of options: what follows are files, even names starting with "
               "'-'\n"
               "\n"
               "Standard output gets the paths written (or the JSON lines), in the order of the\n"
               "files; progress and errors go to standard error. A failing file does not stop the\n"
               "others.\n"
               "\n"
               "Exit status: 0 when every file succeeded, 1 when any failed (or FFmpeg is\n"
               "missing), 2 when the command line is wrong.\n"
               "\n"
               "Needs FFmpeg's command-line tools, ffmpeg and ffprobe, beside orv-cli or on "
               "PATH.\n")
        .arg(kMaxJobs);
}

QByteArray json_line(const FileResult& r) {
    const auto* m = r.metrics ? &*r.metrics : nullptr;
    auto field = [&](double pipeline::AnalysisMetrics::*member) {
        return m ? std::optional<double>(m->*member) : std::nullopt;
    };
    QByteArray out = "{\"file\":";
    append_string(out, r.file);
    out += r.ok() ? ",\"ok\":true" : ",\"ok\":false";
    out += ",\"tempo\":";
    append_number(out, field(&pipeline::AnalysisMetrics::tempo));
    out += ",\"avg_rms_db\":";
    append_number(out, field(&pipeline::AnalysisMetrics::avg_rms_db));
    out += ",\"avg_centroid\":";
    append_number(out, field(&pipeline::AnalysisMetrics::avg_centroid));
    out += ",\"key\":";
    if (m && m->key) {
        append_string(out, QString::fromStdString(*m->key));
    } else {
        out += "null";
    }
    out += ",\"key_estimate\":";
    if (m && m->key_estimate) {
        append_string(out, QString::fromStdString(*m->key_estimate));
    } else {
        out += "null";
    }
    out += ",\"key_confidence\":";
    append_number(out, m ? m->key_confidence : std::nullopt);
    out += ",\"peak\":";
    append_number(out, field(&pipeline::AnalysisMetrics::peak));
    out += ",\"crest\":";
    append_number(out, field(&pipeline::AnalysisMetrics::crest));
    out += ",\"rolloff\":";
    append_number(out, field(&pipeline::AnalysisMetrics::rolloff));
    out += ",\"zcr\":";
    append_number(out, field(&pipeline::AnalysisMetrics::zcr));
    out += ",\"loudness_lufs\":";
    append_number(out, r.loudness_lufs);
    out += ",\"loudness_range_lu\":";
    append_number(out, r.loudness_range_lu);
    out += ",\"outputs\":[";
    for (qsizetype i = 0; i < r.outputs.size(); ++i) {
        if (i > 0) out += ',';
        append_string(out, r.outputs[i]);
    }
    out += ']';
    if (r.error) {
        out += ",\"error\":";
        append_string(out, QString::fromStdString(*r.error));
    }
    out += '}';
    return out;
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
