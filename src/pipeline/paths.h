#pragma once
// Path rules shared by both stages and the window: "~" expansion, resolution, and the names of the
// files written beside the audio file. Pure and thread-safe.

#include <QString>

namespace orv::pipeline {

struct NameParts {
    QString stem;
    QString ext;  // from the last dot on, dot included; empty when the name has no extension
};

// The extension starts at the last dot unless that dot is the name's first or last character.
// "Song.live.flac" -> {"Song.live", ".flac"}; ".flac" -> {".flac", ""}; "song." -> {"song.", ""}.
NameParts split_name(const QString& file_name);

// A leading "~" becomes the user's home folder, "~name" that user's home folder (left as it is when
// there is no such user).
QString expand_user(const QString& path);

// Expands "~", makes the path absolute against the working directory and resolves symbolic links.
// Throws orv::Error of kind "FileNotFoundError" naming the path when nothing exists there.
QString resolve_existing(const QString& user_path);

// As resolve_existing, but the path need not exist: links are resolved as far as the path exists.
QString resolve_lenient(const QString& user_path);

// "<folder>/<stem>_<part>.png" beside the resolved audio file.
QString image_path(const QString& resolved_audio, const QString& part);

// The resolved audio path with its extension replaced by ".txt" (appended when it has none).
QString report_path(const QString& resolved_audio);

}  // namespace orv::pipeline
