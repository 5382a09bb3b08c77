/*
 * Works out where the running program lies and, from that, where its resources and the ffmpeg and
 * ffprobe tools are found, and prepares the Qt platform setting at start-up. The rules take the
 * system, folders and environment values as arguments, so they can be run for another system than
 * the host; thin wrappers without those arguments supply the real ones. Resources and tools follow
 * separate paths: the resource search ends at the working folder when nothing else fits, while the
 * tool search goes from the program's side to PATH and then gives up. An empty folder or an empty
 * optional stands for "unknown" and passes through the steps without an error.
 */
#include "env/env.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <string>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace orv::env {

// Extensions are listed without their dot, as "*." is put before each. They are string views,
// which need not end in a null, hence the explicit length.
QString audio_filter_string() {
    QStringList globs;
    for (const std::string_view ext : AUDIO_EXTENSIONS) {
        globs << QStringLiteral("*.") +
                     QString::fromLatin1(ext.data(), static_cast<qsizetype>(ext.size()));
    }
    // "*" rather than "*.*", which would leave out names without a dot.
    return QStringLiteral("Audio files (%1);;All files (*)").arg(globs.join(QLatin1Char(' ')));
}

QString executable_dir() {
    if (QCoreApplication::instance() != nullptr) {
        return QCoreApplication::applicationDirPath();
    }
    // Before (or without) an application object, e.g. in early start-up or plain tests.
#if defined(_WIN32)
    // Long enough for any path Windows allows, long-path aware or not.
    std::wstring buffer(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // The call returns 0 on failure and the full buffer size when the path was cut off, so only a
    // length strictly between the two is a whole path.
    if (n > 0 && n < buffer.size()) {
        buffer.resize(n);
        return QFileInfo(QString::fromStdWString(buffer)).absolutePath();
    }
#elif defined(__linux__)
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    // Resolves the link to the real executable; empty when it cannot be resolved, for instance
    // without /proc.
    const QString target = self.canonicalFilePath();
    if (!target.isEmpty()) return QFileInfo(target).absolutePath();
#endif
    // Callers take an empty result as "unknown": resource_dir_candidates then offers no folder,
    // and the resource lookup ends at the working folder.
    return {};
}

QStringList resource_dir_candidates(Os os, const QString& exe_dir, const QString& installed_rel) {
    if (exe_dir.isEmpty()) return {};
    QStringList dirs{QDir::cleanPath(exe_dir)};
    // <bundle>/Contents/MacOS/prog keeps its files in <bundle>/Contents/Resources.
    if (os == Os::Mac) dirs << QDir::cleanPath(exe_dir + QStringLiteral("/../Resources"));
    if (!installed_rel.isEmpty()) {
        // An absolute installed_rel replaces exe_dir altogether. A relative one is cleaned before
        // the duplicate check: /usr/bin with ../share/x becomes /usr/share/x, and "." collapses to
        // exe_dir and is not added twice.
        const QString installed = QDir::cleanPath(join_path(exe_dir, installed_rel));
        if (!dirs.contains(installed)) dirs << installed;
    }
    return dirs;
}

// The first candidate that passes wins, so their order is their priority. The working folder is
// returned without being tested, so a result does not prove that the resources exist.
QString choose_resource_dir(const QStringList& candidates,
                            const std::function<bool(const QString&)>& has_resources,
                            const QString& cwd) {
    for (const QString& dir : candidates) {
        if (has_resources(dir)) return dir;
    }
    return QDir(cwd).absolutePath();
}

QString resource_dir() {
    const QStringList candidates =
        resource_dir_candidates(HOST_OS, executable_dir(), QString::fromUtf8(INSTALLED_RESOURCES));
    // One file stands for the whole set: a folder holding it is taken as the resource folder.
    const auto has = [](const QString& dir) {
        return QFileInfo::exists(join_path(dir, QString::fromUtf8(ABOUT_IMG)));
    };
    return choose_resource_dir(candidates, has, QDir::currentPath());
}

QString join_path(const QString& dir, const QString& rel) {
    if (QDir::isAbsolutePath(rel)) return rel;
    if (dir.isEmpty()) return rel;
    if (dir.endsWith(QLatin1Char('/')) || dir.endsWith(QLatin1Char('\\'))) return dir + rel;
    return dir + QLatin1Char('/') + rel;
}

QString resource_path(const QString& rel) {
    return join_path(resource_dir(), rel);
}

QStringList app_icon_files() {
    const QDir dir(resource_path(QStringLiteral("icons")));
    QStringList files;
    for (const QFileInfo& f : dir.entryInfoList({QStringLiteral("orv_*.png")}, QDir::Files)) {
        files << f.filePath();
    }
    // By the number in the name, so orv_128 does not come before orv_16.
    std::sort(files.begin(), files.end(), [](const QString& a, const QString& b) {
        const auto size = [](const QString& f) {
            // Drops the four characters of "orv_": orv_128.png gives 128. A name without a plain
            // number there reads as 0 and sorts first.
            return QFileInfo(f).completeBaseName().mid(4).toInt();
        };
        return size(a) < size(b);
    });
    return files;
}

FfmpegNames ffmpeg_names(Os os) {
    if (os == Os::Windows) return {QStringLiteral("ffmpeg.exe"), QStringLiteral("ffprobe.exe")};
    return {QStringLiteral("ffmpeg"), QStringLiteral("ffprobe")};
}

QChar path_list_separator(Os os) {
    return os == Os::Windows ? QLatin1Char(';') : QLatin1Char(':');
}

namespace {

// Windows has no execute permission bit to ask for, so any existing non-folder counts there;
// elsewhere the file must be executable by the current user.
bool is_runnable(const QString& file, Os os) {
    const QFileInfo info(file);
    if (os == Os::Windows) return info.exists() && !info.isDir();
    return info.isFile() && info.isExecutable();
}

}  // namespace

// Folders are tried in PATH order and, within each, every candidate name, so an earlier folder
// wins whatever the extension found in it.
std::optional<QString> find_on_path(const QString& name, Os os, const QString& path_env,
                                    const std::optional<QString>& pathext) {
    QStringList candidates{name};
    if (os == Os::Windows) {
        const QString exts =
            (pathext && !pathext->isEmpty()) ? *pathext : QStringLiteral(".COM;.EXE;.BAT;.CMD");
        const bool has_ext = QFileInfo(name).suffix().size() > 0;
        QStringList with_ext;
        for (const QString& ext : exts.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            // Lower case turns ffmpeg and .EXE into ffmpeg.exe, which also matches on a
            // case-sensitive host running the Windows rules.
            with_ext << name + ext.toLower();
        }
        // A name that already has an extension is tried as it is first, as the Windows shell does.
        candidates = has_ext ? QStringList{name} + with_ext : with_ext;
    }
    // Skipping empty entries matters too: a POSIX shell reads them as the working folder.
    for (const QString& dir : path_env.split(path_list_separator(os), Qt::SkipEmptyParts)) {
        // "." or any relative entry would run whatever lies in the working folder.
        if (QDir::isRelativePath(dir)) continue;
        for (const QString& c : candidates) {
            const QString full = join_path(dir, c);
            if (is_runnable(full, os)) return full;
        }
    }
    return std::nullopt;
}

// Both tools come from the same source, either candidate_dir or the search path, never one from
// each. An absent path_env turns the second source off.
std::optional<FfmpegTools> locate_ffmpeg(Os os, const QString& candidate_dir,
                                         const std::optional<QString>& path_env) {
    const FfmpegNames names = ffmpeg_names(os);
    if (!candidate_dir.isEmpty()) {
        const QString ffmpeg = QDir::cleanPath(join_path(candidate_dir, names.ffmpeg));
        const QString ffprobe = QDir::cleanPath(join_path(candidate_dir, names.ffprobe));
        if (QFileInfo::exists(ffmpeg) && QFileInfo::exists(ffprobe))
            return FfmpegTools{ffmpeg, ffprobe};
    }
    if (!path_env) return std::nullopt;
    // On the search path the bare names are looked up, as a shell would.
    const QString exts = QStringLiteral(".EXE;.COM");
    // This list replaces the default one, so .BAT and .CMD scripts are not picked up. It has no
    // effect outside Windows.
    const auto ffmpeg = find_on_path(QStringLiteral("ffmpeg"), os, *path_env, exts);
    const auto ffprobe = find_on_path(QStringLiteral("ffprobe"), os, *path_env, exts);
    if (!ffmpeg || !ffprobe) return std::nullopt;
    return FfmpegTools{*ffmpeg, *ffprobe};
}

QStringList missing_ffmpeg_tools(Os os, const QString& candidate_dir,
                                 const std::optional<QString>& path_env) {
    if (locate_ffmpeg(os, candidate_dir, path_env)) return {};
    const FfmpegNames names = ffmpeg_names(os);
    QStringList missing;
    for (const auto& [bare, file] : {std::pair{QStringLiteral("ffmpeg"), names.ffmpeg},
                                     std::pair{QStringLiteral("ffprobe"), names.ffprobe}}) {
        // A tool counts as present if either source has it, which is looser than locate_ffmpeg;
        // that is how the list can end up empty although no pair was found.
        const bool beside = !candidate_dir.isEmpty() &&
                            QFileInfo::exists(QDir::cleanPath(join_path(candidate_dir, file)));
        const bool on_path =
            path_env && find_on_path(bare, os, *path_env, QStringLiteral(".EXE;.COM")).has_value();
        if (!beside && !on_path) missing << bare;
    }
    // One beside the program and the other on PATH: not a pair, so neither is taken.
    if (missing.isEmpty()) missing = {QStringLiteral("ffmpeg"), QStringLiteral("ffprobe")};
    return missing;
}

// One name gives "'ffmpeg' was", two give "'ffmpeg' and 'ffprobe' were". The list must not be
// empty, or only the verb is left.
QString missing_tools_subject(const QStringList& missing) {
    QStringList quoted;
    for (const QString& name : missing) quoted << QLatin1Char('\'') + name + QLatin1Char('\'');
    return quoted.size() == 1 ? quoted.first() + QStringLiteral(" was")
                              : quoted.join(QStringLiteral(" and ")) + QStringLiteral(" were");
}

QString ffmpeg_candidate_dir(Os os, const QString& resolved_program_path, const QString& exe_dir) {
    if (os == Os::Mac) {
        // <bundle>/Contents/MacOS/prog -> <bundle>/Contents/Resources. The path is already
        // absolute and resolved, so plain text work does it, the same on any host.
        QString grandparent = QDir::cleanPath(resolved_program_path);
        for (int up = 0; up < 2; ++up) {
            // Each round cuts the last component: /A.app/Contents/MacOS/prog becomes
            // /A.app/Contents after two. A slash at index 0, or none, stops at the root.
            const qsizetype slash = grandparent.lastIndexOf(QLatin1Char('/'));
            grandparent = slash > 0 ? grandparent.left(slash) : QStringLiteral("/");
        }
        return join_path(grandparent, QStringLiteral("Resources"));
    }
    return exe_dir;
}

// Keeps a variable that is unset (nullopt) apart from one set to an empty string.
std::optional<QString> env_value(const char* name) {
    if (!qEnvironmentVariableIsSet(name)) return std::nullopt;
    return qEnvironmentVariable(name);
}

namespace {

QString resolved_program_path() {
    const QString dir = executable_dir();
    if (QCoreApplication::instance() != nullptr) {
        // Resolving links lets a program started through a link elsewhere still lead to its
        // bundle.
        const QString canon =
            QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
        if (!canon.isEmpty()) return canon;
    }
    return dir;
}

}  // namespace

std::optional<FfmpegTools> ffmpeg_tools() {
    // Beside the program itself, never the working folder that the resource lookup may fall back
    // to.
    const QString candidate = ffmpeg_candidate_dir(
        HOST_OS, IS_MAC ? resolved_program_path() : QString(), executable_dir());
    return locate_ffmpeg(HOST_OS, candidate, env_value("PATH"));
}

// Must build the same candidate folder as ffmpeg_tools, or the names reported would not match the
// search that failed.
QStringList missing_ffmpeg_tools() {
    const QString candidate = ffmpeg_candidate_dir(
        HOST_OS, IS_MAC ? resolved_program_path() : QString(), executable_dir());
    return missing_ffmpeg_tools(HOST_OS, candidate, env_value("PATH"));
}

bool _ensure_ffmpeg() {
    return ffmpeg_tools().has_value();
}

// Returns the new value for the platform variable, or nullopt to leave it untouched. "windows"
// becomes "windows:fontengine=freetype"; another plugin, or a font engine already chosen, is
// respected.
std::optional<QString> window_platform(Os os, const std::optional<QString>& requested) {
    if (os != Os::Windows) return std::nullopt;
    const QString freetype = QStringLiteral("fontengine=freetype");
    if (!requested || requested->trimmed().isEmpty()) {
        return QStringLiteral("windows:") + freetype;
    }
    const QStringList parts = requested->split(QLatin1Char(':'));
    if (parts.first() != QLatin1String("windows")) return std::nullopt;
    for (const QString& option : parts) {
        if (option.startsWith(QLatin1String("fontengine="))) return std::nullopt;
    }
    return *requested + QLatin1Char(':') + freetype;
}

// Has to run before the application object is created, since Qt reads QT_QPA_PLATFORM while
// constructing it.
void run_startup_steps() {
    _enable_windows_hi_dpi();
    if (const auto platform = window_platform(HOST_OS, env_value("QT_QPA_PLATFORM"))) {
        qputenv("QT_QPA_PLATFORM", platform->toUtf8());
    }
}

}  // namespace orv::env
