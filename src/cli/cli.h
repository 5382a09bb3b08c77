#pragma once
// The command-line front end to the pipeline: `orv-cli [--json] [--jobs N] [--] FILE...`.
// The argument rules and output formats here are pure; run() does the work. main.cpp only prepares
// the process (arguments, the offscreen GUI application the figures' text needs).
//
// Threads: parse_args, usage_text and json_line anywhere; run() on the main thread after the
// QGuiApplication exists. It starts its own worker threads.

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
    int jobs = 1;
    QStringList files;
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

// Handles what needs no work on files: usage errors, --help and --version. Returns the exit code
// when the command line asks for nothing more.
std::optional<int> answer_without_files(const ParsedArgs& parsed, std::FILE* out, std::FILE* err);

// Checks for the FFmpeg tools, then analyses and reports every file, `options.jobs` at a time.
// Progress and errors go to `err`; the paths written (or JSON lines) to `out`, in the order of the
// files. Returns the exit code.
int run(const Options& options, std::FILE* out, std::FILE* err);

}  // namespace orv::cli
