/*
 * Turns the path a user typed into the absolute paths a job reads and writes. resolve_job_paths
 * runs the whole chain: it expands "~", follows links to the real file, refuses special files, and
 * hands the result to job_paths, which builds the output names from text alone. The file system is
 * only queried here, never changed, so an answer holds for the moment of the call.
 */
#include "pipeline/paths.h"

#include <QDir>
#include <QFileInfo>
#include <filesystem>
#include <system_error>

#include "common/errors.h"

#if !defined(_WIN32)
#include <pwd.h>
#include <sys/types.h>
#endif

namespace orv::pipeline {

QString expand_user(const QString& path) {
    if (!path.startsWith(QLatin1Char('~'))) return path;
    qsizetype end = 1;
    // The user name ends at the first separator; a backslash counts only where it is the native
    // one. For "~/a.wav" the loop stops at once, leaving the name empty, which means the current
    // user.
    while (end < path.size() && path[end] != QLatin1Char('/') &&
           !(QDir::separator() == QLatin1Char('\\') && path[end] == QLatin1Char('\\'))) {
        ++end;
    }
    const QString user = path.mid(1, end - 1);
    QString home;
    if (user.isEmpty()) {
        home = QDir::homePath();
    } else {
#if defined(_WIN32)
        // Windows keeps other users' folders beside one's own.
        home = QFileInfo(QDir::homePath()).absolutePath() + QLatin1Char('/') + user;
#else
        const QByteArray name = user.toLocal8Bit();
        if (const passwd* pw = getpwnam(name.constData()))
            home = QString::fromLocal8Bit(pw->pw_dir);
#endif
    }
    // Still empty when the user lookup found nobody; the path then goes on as an ordinary name
    // starting with "~".
    if (home.isEmpty()) return path;
    return home + path.mid(end);
}

namespace {

// Not cleaned as text: "link/.." must mean the parent of the link's target, as the system has it.
QString absolute(const QString& user_path) {
    return QDir::current().absoluteFilePath(expand_user(user_path));
}

}  // namespace

QString resolve_existing(const QString& user_path) {
    const QString abs = absolute(user_path);
    const QString canon = QFileInfo(abs).canonicalFilePath();
    // Qt hands back a path it could not check (too long a name, say) rather than nothing.
    if (canon.isEmpty() || !QFileInfo::exists(canon)) {
        throw Error(ErrorKind::NotFound,
                    "No such file or directory: '" + user_path.toStdString() + "'");
    }
    return canon;
}

QString resolve_lenient(const QString& user_path) {
    if (const QString canon = QFileInfo(absolute(user_path)).canonicalFilePath();
        !canon.isEmpty()) {
        return canon;
    }
    // Reached only when some part of the path is missing. Cleaning as text has to wait until then,
    // since it would drop a link together with the ".." after it.
    const QString abs = QDir::cleanPath(absolute(user_path));
    // Resolve the longest existing prefix, then put the missing rest back on.
    QString head = abs;
    QString tail;
    // With only "/a" existing, as a link to "/x", "/a/b/c" moves "c" and then "b" into tail, and
    // "/a" resolves, giving "/x/b/c".
    while (!head.isEmpty()) {
        const QString canon = QFileInfo(head).canonicalFilePath();
        if (!canon.isEmpty())
            return tail.isEmpty() ? canon : QDir::cleanPath(canon + QLatin1Char('/') + tail);
        const QFileInfo info(head);
        const QString parent = info.absolutePath();
        // A root is its own parent; without this the loop would not end when even the root does
        // not resolve.
        if (parent == head) break;
        tail = tail.isEmpty() ? info.fileName() : info.fileName() + QLatin1Char('/') + tail;
        head = parent;
    }
    return abs;
}

QString image_part(Image image) {
    switch (image) {
        case Image::Waveform:
            return QStringLiteral("waveform");
        case Image::SpectrogramLinear:
            return QStringLiteral("spectrogram_linear");
        case Image::SpectrogramLog:
            return QStringLiteral("spectrogram_log");
        case Image::Dynamics:
            break;
    }
    return QStringLiteral("dynamics");
}

// The job checks this list for files it must not replace before it writes, so a new kind of output
// has to be added here too.
QStringList JobPaths::outputs() const {
    QStringList all(images.begin(), images.end());
    all << report;
    return all;
}

JobPaths job_paths(const QString& resolved_audio, const QString& out_dir) {
    const QFileInfo info(resolved_audio);
    JobPaths p;
    p.audio = resolved_audio;
    p.folder = out_dir.isEmpty() ? info.absolutePath() : out_dir;
    p.name = info.fileName();
    p.stem = split_name(p.name).stem;
    const QString base = p.folder + QLatin1Char('/') + p.stem;
    for (const Image image : kImages) {
        // The enum value is the array index, so the values must stay within 0 to 3. For
        // "/m/song.wav" the first image is "/m/song_waveform.png".
        p.images[static_cast<std::size_t>(image)] =
            base + QLatin1Char('_') + image_part(image) + QStringLiteral(".png");
    }
    p.report = base + QStringLiteral(".txt");
    return p;
}

JobPaths resolve_job_paths(const QString& user_path, const QString& out_dir) {
    // For a link, the outputs are named after its target and, without an out_dir, land beside that
    // target.
    const QString resolved = resolve_existing(user_path);
    // A pipe would block the tools for ever, a device would never end: only files (and folders,
    // which fail later as unreadable audio) are taken.
    std::error_code ec;
    const auto type = std::filesystem::status(QFileInfo(resolved).filesystemFilePath(), ec).type();
    // A failed status query lets the path through; only a type known to be wrong is refused here.
    if (!ec && type != std::filesystem::file_type::regular &&
        type != std::filesystem::file_type::directory) {
        throw Error(ErrorKind::NotSupported,
                    "'" + resolved.toStdString() +
                        "' is not a regular file (a pipe, a device or a socket); choose an audio "
                        "file.");
    }
    // An empty out_dir must stay empty: resolving it would give the working directory instead of
    // the audio's folder.
    return job_paths(resolved, out_dir.isEmpty() ? QString() : resolve_lenient(out_dir));
}

QString display_name(const QString& path, env::Os os) {
    QString p = path;
    if (os == env::Os::Windows) p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QStringList parts = p.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // A path of separators alone has no parts and comes back whole rather than as an empty name.
    return parts.isEmpty() ? p : parts.last();
}

}  // namespace orv::pipeline
