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
#include <cstdio>
#include <optional>
#include <string>

#include "pipeline/job.h"

namespace orv::cli {

inline constexpr int kExitOk = 0;      // every file succeeded
inline constexpr int kExitFailed = 1;  // at least one file failed, or the FFmpeg tools are missing
inline constexpr int kExitUsage = 2;   // the command line was wrong

// Up to this many files at once: each runs the analysis and two FFmpeg children.
inline constexpr int kMaxJobs = 64;

struct Options {
    bool json = false;
    bool help = false;
    bool version = false;
    bool recursive = false;      // folders: their subfolders too
    bool skip_existing = false;  // leave files whose outputs are newer than they are
    int jobs = 1;
    QString out_dir;    // the outputs go here instead of beside each file
    QString summary;    // the CSV file to write at the end
    QStringList files;  // files and folders, as typed
};

struct ParsedArgs {
    std::optional<Options> options;  // nullopt on a usage error
    QString error;                   // what was wrong, for the user
};

// `args` without the program name. "--" ends the options, so later arguments that start with "-"
// are files; a lone "-" is a file too.
ParsedArgs parse_args(const QStringList& args);

QString usage_text();

// What became of one file.
using FileResult = pipeline::JobResult;

// One JSON object, without a line feed: file, ok, the measures by name (null when unknown, key
// null when absent), outputs, and error on failure. Numbers in the shortest text that reads back
// as the same double.
QByteArray json_line(const FileResult& result);

// How one file ended, as the summary's last column tells it.
enum class FileStatus { Done, Skipped, Failed, Stopped };

// The summary is a CSV file (RFC 4180: every line ends in CR LF, a cell with a comma, a quote or a
// line break is quoted, quotes doubled; UTF-8 without a byte order mark). Its columns are the JSON
// line's fields in the same order, then "status". A missing value is an empty cell; outputs are one
// cell, a line for each.
QByteArray csv_header();
QByteArray csv_row(const FileResult& result, FileStatus status);

// Handles what needs no work on files: usage errors, --help and --version. Returns the exit code
// when the command line asks for nothing more.
std::optional<int> answer_without_files(const ParsedArgs& parsed, std::FILE* out, std::FILE* err);

// Checks for the FFmpeg tools, lists the files (folders become their audio files), then analyses
// and reports every file, `options.jobs` at a time. Progress and errors go to `err`; the paths
// written (or JSON lines) to `out`, in the order of the files; the summary, when asked for, is
// written at the end. Returns the exit code.
int run(const Options& options, std::FILE* out, std::FILE* err);

}  // namespace orv::cli
