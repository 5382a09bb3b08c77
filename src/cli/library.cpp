#include "cli/library.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QtEndian>
#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/cli.h"
#include "report/report_lines.h"

namespace orv::cli {

QString escaped_bytes(std::string_view bytes) {
    QString out;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        out += u >= 0x20 && u < 0x7f ? QString(QLatin1Char(c))
                                     : QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
    }
    return out;
}

namespace {

// Joins a folder as the user typed it and a name inside it, without doubling a separator; in
// the platform's own separator, as every path printed is.
QString joined(const QString& shown_folder, const QString& name) {
    const bool ends_with_separator = shown_folder.endsWith(QLatin1Char('/')) ||
                                     (env::IS_WIN && shown_folder.endsWith(QLatin1Char('\\')));
    return ends_with_separator ? shown_folder + name : shown_folder + QDir::separator() + name;
}

// Whether `path` (canonical) is inside the folder `root` (canonical).
bool is_inside(const QString& path, const QString& root) {
    const Qt::CaseSensitivity cs =
        env::HOST_OS == env::Os::Other ? Qt::CaseSensitive : Qt::CaseInsensitive;
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    return path.startsWith(prefix, cs);
}

// Whether a folder cannot be opened because its path is longer than the system takes (PATH_MAX
// on Linux): a deep tree, not a locked folder.
bool path_too_long(const QString& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(QFileInfo(folder).filesystemFilePath(), ec);
    return ec == std::errc::filename_too_long;
}

bool is_link(const QFileInfo& entry) {
    return entry.isSymLink() || entry.isJunction();
}

class FolderScan {
  public:
    FolderScan(bool recursive, FileList& list) : recursive_(recursive), list_(list) {}

    void add(const QString& shown, const QString& real) {
        const QString root = QFileInfo(real).canonicalFilePath();
        if (visited_.contains(root)) return;  // named already
        const qsizetype before = list_.files.size();
        visit(shown, root, root);
        if (list_.files.size() == before) {
            list_.notes << QStringLiteral("no audio files in '%1'%2")
                               .arg(shown_name(shown),
                                    recursive_ ? QString()
                                               : QStringLiteral(" (--recursive looks in "
                                                                "its subfolders too)"));
        }
    }

  private:
    void visit(const QString& shown, const QString& real, const QString& root) {
        visited_.insert(real);
        const QDir dir(real);
        if (!dir.isReadable()) {
            list_.errors << (path_too_long(real)
                                 ? QStringLiteral("path too long: the folder '%1' lies deeper "
                                                  "than the system can open; its files are left "
                                                  "out")
                                 : QStringLiteral("cannot read the folder '%1'; its files are "
                                                  "left out"))
                                .arg(shown_name(shown));
            return;
        }
        // Without QDir::Hidden and QDir::System: no hidden entries, no pipes, devices or broken
        // links.
        QFileInfoList entries =
            dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
        std::sort(entries.begin(), entries.end(), [](const QFileInfo& a, const QFileInfo& b) {
            return name_before(a.fileName(), b.fileName());
        });
        if (!env::IS_WIN) tell_names_not_utf8(shown, real);
        for (const QFileInfo& entry : entries) {
            if (entry.isHidden()) continue;  // macOS and Windows also hide by a flag
            const QString name = entry.fileName();
            if (entry.isDir()) {
                // A link to a folder may lead anywhere (a link to /usr in a music folder): the
                // outputs are written beside the audio, so a scan never leaves the tree named.
                if (recursive_ && !is_link(entry))
                    visit(joined(shown, name), entry.filePath(), root);
            } else if (is_audio_file_name(name)) {
                if (is_link(entry) && !is_inside(entry.canonicalFilePath(), root)) continue;
                list_.files << joined(shown, name);
            }
        }
    }

    // Names whose bytes are not UTF-8 (copied from an old disc, a zip made elsewhere) cannot reach
    // FFmpeg's tools intact, and Qt lists them garbled, so the scan would leave such files and
    // folders out without a word. Each one the scan would have taken is told, and the run fails.
    void tell_names_not_utf8(const QString& shown, const QString& real) {
        std::vector<std::pair<std::string, bool>> found;  // name, whether a folder
        std::error_code ec;
        for (std::filesystem::directory_iterator it(QFileInfo(real).filesystemFilePath(), ec), end;
             !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.empty() || name[0] == '.') continue;
            QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
            const QString decoded =
                utf8.decode(QByteArrayView(name.data(), qsizetype(name.size())));
            if (!utf8.hasError()) continue;
            std::error_code type_ec;
            const bool folder = !it->is_symlink(type_ec) && it->is_directory(type_ec);
            if (folder ? !recursive_ : !is_audio_file_name(decoded)) continue;
            found.emplace_back(name, folder);
        }
        std::sort(found.begin(), found.end());
        for (const auto& [name, folder] : found) {
            list_.errors << QStringLiteral(
                                "'%1': this %2 name is not valid UTF-8, so it cannot be handed to "
                                "FFmpeg's tools intact and is left out; rename it (convmv can) "
                                "and run again")
                                .arg(shown_name(joined(shown, QString())) + escaped_bytes(name),
                                     folder ? QStringLiteral("folder") : QStringLiteral("file"));
        }
    }

    bool recursive_;
    FileList& list_;
    QSet<QString> visited_;
};

// The CRC-32 of PNG chunks (ISO 3309), carried on from `crc` over `bytes`; start with all ones
// and invert at the end.
quint32 png_crc(quint32 crc, const QByteArray& bytes) {
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    for (const char byte : bytes)
        crc = table[(crc ^ static_cast<quint8>(byte)) & 0xff] ^ (crc >> 8);
    return crc;
}

QString folded(const QString& s) {
    return s.toCaseFolded();
}

// Paths as loosely as any file system compares names: case folded and in one normal form (FAT,
// exFAT, SMB shares and Windows disks ignore case; macOS ignores the form too). Only which names
// are worth asking the folder about; what it answers decides.
QString loosely(const QString& path) {
    return path.normalized(QString::NormalizationForm_D).toCaseFolded();
}

// Whether the folder of `a` takes the path `b` for `a` (their texts differ, as loosely() does not
// see). Asked of the folders themselves, whatever the system or the mount: a probe file under a's
// name with a prefix no one else uses is made, looked for under b's, and removed. nullopt when no
// probe can be made there (a folder that is read-only or missing).
std::optional<bool> names_one_entry(const QString& a, const QString& b) {
    const QString prefix =
        QStringLiteral(".orv-name-probe-%1-")
            .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
    const QFileInfo fa(a), fb(b);
    const QString probe_a = fa.absolutePath() + QLatin1Char('/') + prefix + fa.fileName();
    const QString probe_b = fb.absolutePath() + QLatin1Char('/') + prefix + fb.fileName();
    QFile probe(probe_a);
    if (!probe.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return std::nullopt;
    probe.close();
    const bool one = QFileInfo::exists(probe_b);
    probe.remove();
    return one;
}

// Whether `name` is listed, exactly as written, in `folder`.
bool listed_as_written(const QString& folder, const QString& name) {
    const std::filesystem::path wanted = QFileInfo(name).filesystemFilePath().filename();
    std::error_code ec;
    for (std::filesystem::directory_iterator it(
             QFileInfo(folder.isEmpty() ? QStringLiteral("/") : folder).filesystemFilePath(), ec),
         end;
         !ec && it != end; it.increment(ec)) {
        if (it->path().filename() == wanted) return true;
    }
    return false;
}

// Whether the existing path `b` reaches the entry the existing path `a` names, where their texts
// differ only as loosely() does not see. Told by what the folders list: a part of b that its
// folder finds but does not list as written is another spelling of an entry it holds; a part listed
// as written is an entry of its own. Nothing is written, so a read-only music folder answers too.
bool lists_as_one(const QString& a, const QString& b) {
    const QStringList pa = a.split(QLatin1Char('/'));
    const QStringList pb = b.split(QLatin1Char('/'));
    if (pa.size() != pb.size() || !QFileInfo::exists(b)) return false;
    for (qsizetype k = 0; k < pb.size(); ++k) {
        if (pa[k] != pb[k] && listed_as_written(pb.mid(0, k).join(QLatin1Char('/')), pb[k])) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool is_audio_file_name(const QString& name) {
    const QString ext = pipeline::split_name(name).ext.mid(1).toLower();
    if (ext.isEmpty()) return false;
    const QByteArray latin = ext.toLatin1();
    const std::string_view view(latin.constData(), static_cast<std::size_t>(latin.size()));
    return std::find(kAudioExtensions.begin(), kAudioExtensions.end(), view) !=
           kAudioExtensions.end();
}

bool name_before(const QString& a, const QString& b) {
    const int by_case = a.compare(b, Qt::CaseInsensitive);
    return by_case != 0 ? by_case < 0 : a < b;
}

FileList expand_arguments(const QStringList& args, bool recursive) {
    FileList list;
    FolderScan scan(recursive, list);
    for (const QString& arg : args) {
        const QString real = pipeline::resolve_lenient(arg);
        // "Z:/music\a.flac" is shown in one style, Windows' own, as --json gives the outputs.
        const QString shown = QDir::toNativeSeparators(arg);
        if (QFileInfo(real).isDir()) {
            scan.add(shown, real);
        } else {
            list.files << shown;
        }
    }
    return list;
}

std::vector<OutputClaim> claim_outputs(const QStringList& resolved, const QString& out_dir,
                                       env::Os os) {
    // What decides when a folder cannot be asked: the system's usual rule.
    const bool fold = os != env::Os::Other;
    std::vector<OutputClaim> claims(static_cast<std::size_t>(resolved.size()));
    // Exact paths, and the earlier ones under each loose form.
    QHash<QString, qsizetype> by_audio, by_outputs;
    QHash<QString, QList<qsizetype>> loose_audio, loose_outputs;
    std::vector<QString> output_keys(static_cast<std::size_t>(resolved.size()));
    for (qsizetype i = 0; i < resolved.size(); ++i) {
        if (!QFileInfo(resolved[i]).isFile()) continue;
        OutputClaim& claim = claims[static_cast<std::size_t>(i)];
        const QString& audio = resolved[i];
        if (const auto it = by_audio.constFind(audio); it != by_audio.cend()) {
            claim = {OutputClaim::Kind::SameFile, *it};
            continue;
        }
        const QString loose_audio_key = loosely(audio);
        for (const qsizetype j : loose_audio.value(loose_audio_key)) {
            if (lists_as_one(resolved[j], audio)) {
                claim = {OutputClaim::Kind::SameFile, j};
                break;
            }
        }
        if (claim.kind != OutputClaim::Kind::Own) continue;
        by_audio.insert(audio, i);
        loose_audio[loose_audio_key] << i;

        // Every output is named from the folder and the stem alone.
        const pipeline::JobPaths paths = pipeline::job_paths(audio, out_dir);
        const QString key = paths.folder + QLatin1Char('/') + paths.stem;
        if (const auto it = by_outputs.constFind(key); it != by_outputs.cend()) {
            claim = {OutputClaim::Kind::SameOutputs, *it};
            continue;
        }
        const QString loose_key = loosely(key);
        for (const qsizetype j : loose_outputs.value(loose_key)) {
            if (names_one_entry(output_keys[static_cast<std::size_t>(j)], key).value_or(fold)) {
                claim = {OutputClaim::Kind::SameOutputs, j};
                break;
            }
        }
        if (claim.kind != OutputClaim::Kind::Own) continue;
        by_outputs.insert(key, i);
        loose_outputs[loose_key] << i;
        output_keys[static_cast<std::size_t>(i)] = key;
    }
    return claims;
}

bool outputs_up_to_date(const pipeline::JobPaths& paths) {
    std::error_code ec;
    const auto audio_time =
        std::filesystem::last_write_time(QFileInfo(paths.audio).filesystemFilePath(), ec);
    if (ec) return false;
    for (const QString& out : paths.outputs()) {
        const auto out_time =
            std::filesystem::last_write_time(QFileInfo(out).filesystemFilePath(), ec);
        if (ec || out_time <= audio_time) return false;
    }
    for (const pipeline::Image image : pipeline::kImages) {
        if (!is_whole_png(paths.image(image))) return false;
    }
    return is_whole_report(paths.report) && report_is_of(paths.report, paths.name);
}

bool report_is_of(const QString& report, const QString& name) {
    QFile f(report);
    if (!f.open(QIODevice::ReadOnly)) return false;
    QByteArray first = f.readLine();
    while (first.endsWith('\n') || first.endsWith('\r')) first.chop(1);
    return first == report::file_line(name).toUtf8();
}

bool is_whole_png(const QString& path) {
    static constexpr char kSignature[] = "\x89PNG\r\n\x1a\n";
    constexpr qint64 kSignatureSize = sizeof kSignature - 1;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    if (f.read(kSignatureSize) != QByteArray(kSignature, kSignatureSize)) return false;
    // Chunk by chunk, each checked against its CRC: an image whose end is in place can still have
    // lost or garbled bytes in between.
    bool first = true;
    bool has_data = false;
    QByteArray buffer;
    for (;;) {
        const QByteArray head = f.read(8);
        if (head.size() != 8) return false;
        const quint32 length = qFromBigEndian<quint32>(head.constData());
        const QByteArray type = head.mid(4);
        if (length > 0x7fffffffu) return false;
        if (first && (type != "IHDR" || length != 13)) return false;
        first = false;
        has_data = has_data || type == "IDAT";
        quint32 crc = png_crc(0xffffffffu, type);
        for (qint64 left = length; left > 0;) {
            buffer = f.read(std::min<qint64>(left, 1 << 16));
            if (buffer.isEmpty()) return false;
            crc = png_crc(crc, buffer);
            left -= buffer.size();
        }
        const QByteArray stored = f.read(4);
        if (stored.size() != 4 || qFromBigEndian<quint32>(stored.constData()) != ~crc) return false;
        if (type == "IEND") return length == 0 && has_data && f.atEnd();
    }
}

bool is_whole_report(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    // Line by line: the tags above the measures may be long, the file need not be read whole.
    // Only line ends are taken off: a tag's value goes on indented, so none of its lines can pass
    // for the heading or the peak's line of a report cut after its tags.
    const QByteArray heading(report::kMeasuresHeading.data(),
                             qsizetype(report::kMeasuresHeading.size()));
    const QByteArray last =
        QByteArray(report::kLastMeasureLabel.data(), qsizetype(report::kLastMeasureLabel.size())) +
        ": ";
    // The peak as the report writes it, with all its decimals: a report cut inside the number
    // is not whole either.
    static const QRegularExpression peak(QStringLiteral("^-?[0-9]+\\.[0-9]{3}$"));
    bool in_measures = false;
    while (!f.atEnd()) {
        QByteArray line = f.readLine();
        while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
        if (!in_measures) {
            in_measures = line == heading;
        } else if (line.startsWith(last)) {
            return peak.match(QString::fromLatin1(line.mid(last.size()))).hasMatch();
        }
    }
    return false;
}

InputIndex::InputIndex(const QStringList& resolved_inputs) {
    for (const QString& input : resolved_inputs)
        by_name_[folded(QFileInfo(input).fileName())] << input;
}

QStringList InputIndex::named_like(const QStringList& outputs) const {
    QStringList found;
    for (const QString& out : outputs) found << by_name_.value(folded(QFileInfo(out).fileName()));
    return found;
}

}  // namespace orv::cli
