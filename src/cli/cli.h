#pragma once
// The command-line front end to the pipeline: `orv-cli [OPTIONS] [--] FILE|FOLDER...`.
// The argument rules and output formats here are pure; run() does the work. main.cpp only prepares
// the process (arguments, the offscreen GUI application the figures' text needs).
//
// Threads: parse_args, usage_text, json_line and the summary's lines anywhere; run() on the main
// thread after the QGuiApplication exists. It starts its own worker threads.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "env/env.h"
#include "pipeline/job.h"

namespace orv::cli {

inline constexpr int kExitOk = 0;      // every file succeeded
inline constexpr int kExitFailed = 1;  // at least one file failed, or the FFmpeg tools are missing
inline constexpr int kExitUsage = 2;   // the command line was wrong

// Up to this many files at once: each runs the analysis and two FFmpeg children.
inline constexpr int kMaxJobs = 64;
// More shards than this would leave each next to nothing to do, even in a very large library.
inline constexpr int kMaxShards = 100000;

struct Options {
    bool json = false;
    bool help = false;
    bool version = false;
    bool recursive = false;      // folders: their subfolders too
    bool skip_existing = false;  // leave files whose outputs are newer than they are
    bool quiet = false;          // standard error gets errors and the final count only
    int jobs = 1;
    // --shard K/N: this run takes the files whose place in the run's list is K, K+N, K+2N...
    // (K from 1), so N runs given the same arguments do every file once between them.
    int shard = 1;
    int shards = 1;
    QString out_dir;    // the outputs go here instead of beside each file
    QString summary;    // the CSV file to write at the end
    QStringList files;  // files and folders, as typed
};

struct ParsedArgs {
    std::optional<Options> options;  // nullopt on a usage error
    QString error;                   // what was wrong, for the user
};

// `args` without the program name. "--" ends the options, so later arguments that start with "-"
// are files; a lone "-" is a file too. "-h" or "--help" before "--" asks for the help wherever it
// stands, even beside an option that is wrong.
ParsedArgs parse_args(const QStringList& args);

QString usage_text();

// What became of one file.
using FileResult = pipeline::JobResult;

// One JSON object, without a line feed: file, ok, the measures by name (null when unknown, key
// null when absent), outputs, and error on failure. Numbers in the shortest text that reads back
// as the same double. Controls, line separators and bidirectional marks in texts are escaped
// (\uXXXX), so the line reads back exactly and is harmless on a terminal.
QByteArray json_line(const FileResult& result);

// A name (a file or folder as typed, a path) as printed for the user: C0 and C1 controls, DEL,
// line and paragraph separators, bidirectional marks, overrides and isolates, and unpaired
// surrogates are shown escaped ("\x1b", "\u202e"), so a name can neither move the terminal's
// cursor, retitle its window, nor reorder or break the line it is in.
QString shown_name(const QString& name);

// "caf\xe9.wav": the bytes of a name that is not UTF-8, so the user can find the file.
QString escaped_bytes(std::string_view bytes);

// A whole message as printed: the same escapes as shown_name but for the line feeds between its
// lines. The last guard for texts that quote names (the job's errors do).
QString terminal_text(const QString& text);

// A failed file as told on standard error: every line starts with "orv-cli:", the first names the
// file (as shown_name shows it), and the error's own mentions of it (`mentions`: the file as
// typed, its resolved path, its name) are left out, so it is named once.
QStringList failure_lines(const QString& file, const QStringList& mentions, const QString& error);

// How one file ended, as the summary's last column tells it.
enum class FileStatus { Done, Skipped, Failed, Stopped };

// The summary is a CSV file (RFC 4180: every line ends in CR LF, a cell with a comma, a quote or a
// line break is quoted, quotes doubled; UTF-8, with a byte order mark on Windows only, where
// spreadsheets take a file without one for the ANSI code page). Its columns are the JSON line's
// fields in the same order, with the outputs as five columns of their own (waveform,
// spectrogram_linear, spectrogram_log, dynamics, report: each the path written, or empty), then
// "status". A missing value is an empty cell. A text cell a spreadsheet would take for a formula
// (starting with =, +, -, @, a tab, a line break, or their full-width forms, white space before
// them or not) gets a leading "'"; numbers stay numbers.
QByteArray csv_header(env::Os os = env::HOST_OS);
QByteArray csv_row(const FileResult& result, FileStatus status);

// What one job may take at its peak (the analysis of a long file with its figures, and the
// loudness pass and probe it runs; measured with bench/throughput): --jobs is bounded by it.
inline constexpr std::uint64_t kJobPeakBytes = 300ull << 20;

// How many jobs run at once: `asked`, lowered so that that many peaks fit into `available` bytes
// (at least one); `asked` when the free memory is not known.
int jobs_within_memory(int asked, std::optional<std::uint64_t> available);

// The places in a run's list of `count` files that share K of N takes: K-1, K-1+N, K-1+2N...
// Every file of the same list in exactly one share.
std::vector<qsizetype> shard_places(qsizetype count, int shard, int shards);

// For the progress line: "3.2 files/min", "45 files/min", "2.5 files/h".
QString rate_text(qsizetype files, double seconds);
// "about 1 h 05 min left", "about 12 min left", "less than a minute left".
QString time_left_text(double seconds);

// Handles what needs no work on files: usage errors, --help and --version. Returns the exit code
// when the command line asks for nothing more.
std::optional<int> answer_without_files(const ParsedArgs& parsed, std::FILE* out, std::FILE* err);

// Checks for the FFmpeg tools, lists the files (folders become their audio files), then analyses
// and reports every file, `options.jobs` at a time. Progress and errors go to `err`; the paths
// written (or JSON lines) to `out`, in the order of the files; the summary, when asked for, is
// written at the end. When `out` cannot be written to any more (a reader that went away), the
// results stop there, the work goes on, and the run fails. Returns the exit code.
int run(const Options& options, std::FILE* out, std::FILE* err);

}  // namespace orv::cli
