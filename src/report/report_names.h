#pragma once
// Names in the report: the parts of a file name, title-cased tag names, which tags hold lyrics, and
// which file names are reports themselves. Pure and thread-safe.

#include <QString>

#include "env/env.h"

namespace orv::report {

struct NameParts {
    QString stem;
    QString ext;  // from the last dot on, dot included; empty when the name has no extension
};

// The extension starts at the last dot unless that dot is the name's first or last character.
// "Song.live.flac" -> {"Song.live", ".flac"}; ".flac" -> {".flac", ""}; "song." -> {"song.", ""}.
NameParts split_name(const QString& file_name);

// Every cased letter at the start or after a character that is not a cased letter gets its
// title-case form; every other cased letter is lower-cased. Works by code point, so letters outside
// the basic plane are handled too. "ALBUM ARTIST" -> "Album Artist", "a1b" -> "A1B".
QString title_case(const QString& s);

// True for a tag that holds the lyrics, compared ignoring case: "lyrics", "unsyncedlyrics", or
// "lyrics-" and a three-letter language code ("lyrics-eng"), the name FFmpeg gives the lyrics
// frame of an MP3 file.
bool is_lyrics_tag(const QString& name);

// True when the file's own extension is ".txt" as the file system compares names: ignoring case on
// Windows and macOS, exactly elsewhere. Such a file would be its own report.
bool has_report_extension(const QString& file_name, env::Os os);

}  // namespace orv::report
