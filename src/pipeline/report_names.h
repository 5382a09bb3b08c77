#pragma once
// Names in the report: title-cased tag names, which tags hold lyrics, and which file names are
// reports themselves. Pure and thread-safe.

#include <QString>

#include "env/env.h"

namespace orv::pipeline {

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

}  // namespace orv::pipeline
