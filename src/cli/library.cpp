#include "cli/library.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "cli/cli.h"
#include "report/report_lines.h"

namespace orv::cli {
namespace {

// Joins a folder as the user typed it and a name inside it, without doubling a separator.
QString joined(const QString& shown_folder, const QString& name) {
    const bool ends_with_separator = shown_folder.endsWith(QLatin1Char('/')) ||
                                     (env::IS_WIN && shown_folder.endsWith(QLatin1Char('\\')));
    return ends_with_separator ? shown_folder + name : shown_folder + QLatin1Char('/') + name;
}

// Whether `path` (canonical) is inside the folder `root` (canonical).
bool is_inside(const QString& path, const QString& root) {
    const Qt::CaseSensitivity cs =
        env::HOST_OS == env::Os::Other ? Qt::CaseSensitive : Qt::CaseInsensitive;
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    return path.startsWith(prefix, cs);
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
            list_.errors << QStringLiteral("cannot read the folder '%1'; its files are left out")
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

    bool recursive_;
    FileList& list_;
    QSet<QString> visited_;
};

QString folded(const QString& s) {
    return s.toCaseFolded();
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
        if (QFileInfo(real).isDir()) {
            scan.add(arg, real);
        } else {
            list.files << arg;
        }
    }
    return list;
}

std::vector<OutputClaim> claim_outputs(const QStringList& resolved, const QString& out_dir,
                                       env::Os os) {
    const bool fold = os != env::Os::Other;
    std::vector<OutputClaim> claims(static_cast<std::size_t>(resolved.size()));
    QHash<QString, qsizetype> by_audio;
    QHash<QString, qsizetype> by_outputs;
    for (qsizetype i = 0; i < resolved.size(); ++i) {
        if (!QFileInfo(resolved[i]).isFile()) continue;
        OutputClaim& claim = claims[static_cast<std::size_t>(i)];
        const QString audio = fold ? folded(resolved[i]) : resolved[i];
        if (const auto it = by_audio.constFind(audio); it != by_audio.cend()) {
            claim = {OutputClaim::Kind::SameFile, *it};
            continue;
        }
        by_audio.insert(audio, i);
        // Every output is named from the folder and the stem alone.
        const pipeline::JobPaths paths = pipeline::job_paths(resolved[i], out_dir);
        const QString key = paths.folder + QLatin1Char('/') + paths.stem;
        const QString outputs = fold ? folded(key) : key;
        if (const auto it = by_outputs.constFind(outputs); it != by_outputs.cend()) {
            claim = {OutputClaim::Kind::SameOutputs, *it};
            continue;
        }
        by_outputs.insert(outputs, i);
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
    return is_whole_report(paths.report);
}

bool is_whole_png(const QString& path) {
    static constexpr char kSignature[] = "\x89PNG\r\n\x1a\n";
    // The last chunk: length 0, type IEND, and the CRC of "IEND".
    static constexpr char kEnd[] = "\0\0\0\0IEND\xae\x42\x60\x82";
    constexpr qint64 kSignatureSize = sizeof kSignature - 1;
    constexpr qint64 kEndSize = sizeof kEnd - 1;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() < kSignatureSize + kEndSize) return false;
    if (f.read(kSignatureSize) != QByteArray(kSignature, kSignatureSize)) return false;
    return f.seek(f.size() - kEndSize) && f.read(kEndSize) == QByteArray(kEnd, kEndSize);
}

bool is_whole_report(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    // Line by line: the tags above the measures may be long, the file need not be read whole.
    const QByteArray heading(report::kMeasuresHeading.data(),
                             qsizetype(report::kMeasuresHeading.size()));
    const QByteArray last =
        QByteArray(report::kLastMeasureLabel.data(), qsizetype(report::kLastMeasureLabel.size())) +
        ": ";
    bool in_measures = false;
    while (!f.atEnd()) {
        const QByteArray line = f.readLine().trimmed();
        if (!in_measures) {
            in_measures = line == heading;
        } else if (line.startsWith(last) && line.size() > last.size()) {
            return true;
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
