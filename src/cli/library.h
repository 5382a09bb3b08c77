#pragma once
// A whole library on the command line: folders become the audio files in them, and before any job
// starts, each file learns whether another file of the run already takes its outputs.
//
// Threads: everything here may run on any thread; InputIndex is read-only once built.

#include <QHash>
#include <QString>
#include <QStringList>
#include <array>
#include <string_view>
#include <vector>

#include "env/env.h"
#include "pipeline/paths.h"

namespace orv::cli {

// The extensions a folder's audio files are chosen by: those the window's file dialog offers.
inline constexpr const auto& kAudioExtensions = env::AUDIO_EXTENSIONS;

// Whether a file name ends in one of kAudioExtensions, in any case.
bool is_audio_file_name(const QString& name);

// Names in the order a folder's files are taken: by name without regard to case, then by exact
// name, code point by code point, so the order is the same on every machine and in every locale.
bool name_before(const QString& a, const QString& b);

struct FileList {
    // Files as the user will see them: an argument as it was typed, or a folder argument as typed
    // followed by the path inside it.
    QStringList files;
    // For the user, names escaped for the terminal: folders that could not be read (the run is
    // then incomplete, which is a failure) ...
    QStringList errors;
    // ... and folders without audio files.
    QStringList notes;
};

// Arguments that are folders become the audio files in them, in name order (with the files of
// their subfolders, in place, when recursive); hidden files and folders are left out, and a folder
// named twice is read once. A scan stays inside the folder named, as find and grep -r do: it does
// not enter links to folders (nor Windows junctions), and takes a link to a file only when the
// file it leads to is inside that folder. Every other argument stays a file, where it was, and is
// taken whatever it is: what the user names is taken. Every name is written with the platform's
// own separator ("\" on Windows), however it was typed.
FileList expand_arguments(const QStringList& args, bool recursive);

// Whether a file may go ahead, given the files before it in the run.
struct OutputClaim {
    enum class Kind {
        Own,          // its outputs are its own
        SameFile,     // it is a file an earlier argument already named: done once
        SameOutputs,  // another file with the same stem writes into the same folder first
    };
    Kind kind = Kind::Own;
    qsizetype earlier = -1;  // SameFile, SameOutputs: the index of that earlier file
};

// For each resolved audio path, in the order of the run. Only existing files take their outputs;
// a missing one fails on its own. Names are compared as the folder that holds them compares them,
// whatever the system's usual rule: a USB stick's exFAT or an SMB share ignores case on Linux too,
// a case-sensitive folder on Windows or macOS does not. Paths that differ only in case or Unicode
// form are asked about: the audio's folder by its listing, the outputs' folder by a probe file
// made and removed at once; a folder that cannot be probed (read-only) is taken by the rule of
// `os`, where only Os::Other tells case apart.
std::vector<OutputClaim> claim_outputs(const QStringList& resolved, const QString& out_dir,
                                       env::Os os);

// Whether all five outputs exist, each is whole and each is newer than the audio, and the report
// is of this audio file. Whole: an image is a PNG signature and chunks that each match their CRC,
// from IHDR through IDAT to an IEND at the file's end; the report holds its measures' block, from
// the heading to the peak's whole value.
bool outputs_up_to_date(const pipeline::JobPaths& paths);
// Whether the report's first line names the audio file `name` (a resolved file name): on a folder
// that ignores case, "Song.txt" may hold the report of song.ogg.
bool report_is_of(const QString& report, const QString& name);
bool is_whole_png(const QString& path);
bool is_whole_report(const QString& path);

// The run's inputs by name. An output can only be one of them when it has the same name: a link
// at an output's name is replaced, never written through, and a hard link to an input keeps the
// input's content, for outputs are renamed into place. So each job is handed just the inputs
// named like its outputs (almost always none) instead of the whole library to compare against.
class InputIndex {
  public:
    explicit InputIndex(const QStringList& resolved_inputs);
    QStringList named_like(const QStringList& outputs) const;

  private:
    QHash<QString, QStringList> by_name_;  // folded file name -> resolved paths
};

}  // namespace orv::cli
