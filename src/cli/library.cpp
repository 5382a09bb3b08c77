#include "cli/library.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <filesystem>
#include <system_error>

namespace orv::cli {
namespace {

// Joins a folder as the user typed it and a name inside it, without doubling a separator.
QString joined(const QString& shown_folder, const QString& name) {
    const bool ends_with_separator = shown_folder.endsWith(QLatin1Char('/')) ||
                                     (env::IS_WIN && shown_folder.endsWith(QLatin1Char('\\')));
    return ends_with_separator ? shown_folder + name : shown_folder + QLatin1Char('/') + name;
}

class FolderScan {
  public:
    FolderScan(bool recursive, FileList& list) : recursive_(recursive), list_(list) {}

    void add(const QString& shown, const QString& real) {
        if (visited_.contains(QFileInfo(real).canonicalFilePath())) return;  // read already
        const qsizetype before = list_.files.size();
        visit(shown, real);
        if (list_.files.size() == before) {
            list_.notes << QStringLiteral("no audio files in '%1'%2")
                               .arg(shown, recursive_ ? QString()
                                                      : QStringLiteral(" (--recursive looks in "
                                                                       "its subfolders too)"));
        }
    }

  private:
    void visit(const QString& shown, const QString& real) {
        const QString canonical = QFileInfo(real).canonicalFilePath();
        if (visited_.contains(canonical)) return;  // a link back up the tree
        visited_.insert(canonical);
        const QDir dir(real);
        if (!dir.isReadable()) {
            list_.notes
                << QStringLiteral("cannot read the folder '%1'; its files are left out").arg(shown);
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
                if (recursive_) visit(joined(shown, name), entry.filePath());
            } else if (is_audio_file_name(name)) {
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
    return true;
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
