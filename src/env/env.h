#pragma once
// Start-up environment: platform flags, program-wide constants, the resource directory and FFmpeg
// discovery. Every rule that differs by platform is a pure function taking the platform, so all
// branches are tested on any host; only _enable_windows_hi_dpi touches the operating system.
//
// Threads: everything here is safe on any thread; the lookups only read the process environment.

#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <optional>
#include <string_view>

#include "env/build_config.h"

namespace orv::env {

enum class Os { Windows, Mac, Other };

#if defined(_WIN32)
inline constexpr Os HOST_OS = Os::Windows;
#elif defined(__APPLE__)
inline constexpr Os HOST_OS = Os::Mac;
#else
inline constexpr Os HOST_OS = Os::Other;
#endif

inline constexpr bool IS_WIN = HOST_OS == Os::Windows;
inline constexpr bool IS_MAC = HOST_OS == Os::Mac;

inline constexpr char APP_TITLE[] = "Orv Audio Visualizer";
inline constexpr char APP_VERSION[] = ORV_VERSION_VALUE;
inline constexpr char ABOUT_IMG[] = "orvalen.png";

// The extensions (lower case, no dot) audio files are known by: the window's file dialog offers
// them and a folder's audio files are chosen by them. The audio containers FFmpeg reads, as a fixed
// list rather than FFmpeg's demuxers' own, which name pictures, subtitles and text too (its image
// reader takes .png, its text reader .txt: this program's own outputs). Neither .png nor .txt may
// ever be here, so a folder's earlier outputs are never taken for audio.
inline constexpr auto AUDIO_EXTENSIONS = std::to_array<std::string_view>(
    {"aac", "ac3",  "aif", "aifc", "aiff", "amr", "ape", "au",  "caf",  "dff", "dsf",
     "dts", "eac3", "f4a", "flac", "m4a",  "m4b", "mka", "mp2", "mp3",  "mpc", "oga",
     "ogg", "opus", "ra",  "snd",  "spx",  "tta", "w64", "wav", "weba", "wma", "wv"});

inline constexpr char PROJECT_URL[] = ORV_PROJECT_URL_VALUE;
inline constexpr char SUPPORT_URL[] = ORV_SUPPORT_URL_VALUE;
inline constexpr char WEBSITE_URL[] = ORV_WEBSITE_URL_VALUE;
inline constexpr char FFMPEG_URL[] = ORV_FFMPEG_URL_VALUE;

// The file dialog's filters: "Audio files (*.aac ... *.wv);;All files (*)", every one of
// AUDIO_EXTENSIONS.
QString audio_filter_string();

// --- resource directory ------------------------------------------------------------------------

// Directory of the running executable (absolute), or empty when it cannot be told.
QString executable_dir();

// Where an installed program keeps its shipped files, relative to the folder of its executables:
// "../share/orv" for <prefix>/bin and <prefix>/share/orv. The build takes it from the install
// rules.
inline constexpr char INSTALLED_RESOURCES[] = ORV_INSTALLED_RESOURCES_VALUE;

// The resource directory: the first of resource_dir_candidates that holds the shipped files
// (marked by ABOUT_IMG), else the current working directory made absolute.
QString resource_dir();

// The folders that may hold the shipped files, in the order they are tried: the executable's own
// folder (a build tree, a portable or Windows folder), on macOS the bundle's Contents/Resources,
// then the installed data folder installed_rel away from the executable. Paths come out cleaned;
// none when exe_dir is empty.
QStringList resource_dir_candidates(Os os, const QString& exe_dir, const QString& installed_rel);

// Pure rule behind resource_dir(): the first candidate that has_resources accepts, else cwd.
QString choose_resource_dir(const QStringList& candidates,
                            const std::function<bool(const QString&)>& has_resources,
                            const QString& cwd);

// resource_dir() joined with rel. Does not check that the file exists.
QString resource_path(const QString& rel);

// The application icon at each size it was made in: icons/orv_<size>.png in the resource directory,
// smallest first. Empty when the resource directory has none.
QStringList app_icon_files();

// dir joined with rel by one separator; an absolute rel is returned unchanged.
QString join_path(const QString& dir, const QString& rel);

// --- FFmpeg discovery --------------------------------------------------------------------------

struct FfmpegNames {
    QString ffmpeg;
    QString ffprobe;
};
FfmpegNames ffmpeg_names(Os os);

// ';' on Windows, ':' elsewhere.
QChar path_list_separator(Os os);

// Full path of the first executable called name on path_env (a PATH value), or nullopt. On Windows
// a name without extension is tried with each PATHEXT extension (default ".COM;.EXE;.BAT;.CMD"),
// and existence is enough; elsewhere the file must be a regular file with execute permission.
// Relative entries (".", "bin") are skipped: they would name the working folder.
std::optional<QString> find_on_path(const QString& name, Os os, const QString& path_env,
                                    const std::optional<QString>& pathext);

// The FFmpeg tools as the program starts them: absolute paths, so that neither the search path a
// child sees nor the code page it would be written in can change which tools run.
struct FfmpegTools {
    QString ffmpeg;
    QString ffprobe;
};

// The discovery rule without side effects. When candidate_dir holds both shipped copies (existence
// suffices), those; otherwise both must be executables on path_env (nullopt: PATH unset), where on
// Windows only .exe and .com files count: a batch file would pass the audio path through the
// command interpreter's parsing. One tool beside the program and the other on PATH is not a pair.
std::optional<FfmpegTools> locate_ffmpeg(Os os, const QString& candidate_dir,
                                         const std::optional<QString>& path_env);

// The folder that may hold shipped FFmpeg copies: the program's own folder (exe_dir), or on macOS
// the "Resources" folder inside the grandparent of the resolved program path (the bundle's
// resources).
QString ffmpeg_candidate_dir(Os os, const QString& resolved_program_path, const QString& exe_dir);

// The value of an environment variable; nullopt when it is not set (an empty value is set).
std::optional<QString> env_value(const char* name);

// locate_ffmpeg for this process, looked up afresh at each call: beside the program, then on PATH.
// The process environment is left as it is.
std::optional<FfmpegTools> ffmpeg_tools();

// The bare names ("ffmpeg", "ffprobe") of the tools locate_ffmpeg misses: each that is neither
// beside the program nor on path_env; both when each is somewhere but they are no pair. Empty
// when locate_ffmpeg finds them.
QStringList missing_ffmpeg_tools(Os os, const QString& candidate_dir,
                                 const std::optional<QString>& path_env);
// missing_ffmpeg_tools for this process, as ffmpeg_tools() looks.
QStringList missing_ffmpeg_tools();
// "'ffprobe' was" or "'ffmpeg' and 'ffprobe' were", for a message about missing_ffmpeg_tools().
QString missing_tools_subject(const QStringList& missing);

// Whether this process has both FFmpeg tools (ffmpeg_tools() finds them).
bool _ensure_ffmpeg();

// --- start-up ----------------------------------------------------------------------------------

struct DpiFunction {
    const wchar_t* library;
    const char* name;
};
// The Windows calls that make a process DPI-aware, most capable first: per-monitor aware version 2
// through a context handle, per-monitor aware through shcore, then system aware.
inline constexpr std::array<DpiFunction, 3> DPI_FUNCTIONS{{
    {L"user32.dll", "SetProcessDpiAwarenessContext"},
    {L"shcore.dll", "SetProcessDpiAwareness"},
    {L"user32.dll", "SetProcessDPIAware"},
}};

// Makes the process DPI-aware on Windows: calls the first of DPI_FUNCTIONS that the system offers
// and skips the others; no-op elsewhere. Failures are ignored.
void _enable_windows_hi_dpi();

// The platform the window program asks Qt for, given QT_QPA_PLATFORM (nullopt: unset): on
// Windows, the Windows platform with Qt's own FreeType font engine unless the value names another
// platform or a font engine, so the figures' text is measured and drawn as by orv-cli and on
// Linux (the system's engines place and shade glyphs their own way). nullopt: leave it as it is.
std::optional<QString> window_platform(Os os, const std::optional<QString>& requested);

// Everything the process does before its first window: the DPI step, and on Windows the platform
// of window_platform. The platform flags are compile-time constants, and the figure renderer
// keeps no cache directory.
void run_startup_steps();

}  // namespace orv::env
