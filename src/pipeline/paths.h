#pragma once
// Path rules shared by both stages and the window: "~" expansion, resolution, and the names of the
// files written beside the audio file (or into a folder of the user's choice). Pure and
// thread-safe.

#include <QString>
#include <QStringList>
#include <array>

#include "env/env.h"
#include "report/report_names.h"

namespace orv::pipeline {

// A file name's stem and extension follow the report's rule; the outputs are named by it.
using report::NameParts;
using report::split_name;

// A leading "~" becomes the user's home folder, "~name" that user's home folder (left as it is when
// there is no such user).
QString expand_user(const QString& path);

// Expands "~", makes the path absolute against the working directory and resolves symbolic links.
// Throws orv::Error NotFound naming the path when nothing exists there.
QString resolve_existing(const QString& user_path);

// As resolve_existing, but the path need not exist: links are resolved as far as the path exists.
QString resolve_lenient(const QString& user_path);

// The four images, in the order a job writes them; each is "<stem>_<part>.png".
enum class Image { Waveform, SpectrogramLinear, SpectrogramLog, Dynamics };
inline constexpr std::array<Image, 4> kImages = {Image::Waveform, Image::SpectrogramLinear,
                                                 Image::SpectrogramLog, Image::Dynamics};
// "waveform", "spectrogram_linear", "spectrogram_log" or "dynamics".
QString image_part(Image image);

// Everything a job needs to know about where it reads and writes, worked out once.
struct JobPaths {
    QString audio;                  // the resolved audio file
    QString folder;                 // the folder that receives the outputs
    QString name;                   // the resolved file name
    QString stem;                   // the name without its extension
    std::array<QString, 4> images;  // in kImages order
    QString report;  // "<stem>.txt": the extension replaced, or appended when there is none

    const QString& image(Image which) const { return images[static_cast<std::size_t>(which)]; }
    // The five outputs, images first, in the order they are written.
    QStringList outputs() const;
};

// The paths of a job on an already resolved audio file. The outputs go into out_dir (taken as it
// is: absolute and resolved) or, when it is empty, beside the audio; their names are the same.
JobPaths job_paths(const QString& resolved_audio, const QString& out_dir = {});

// Expands, resolves (as resolve_existing) and names the outputs; a given out_dir is expanded and
// resolved as resolve_lenient does (it need not exist yet).
JobPaths resolve_job_paths(const QString& user_path, const QString& out_dir = {});

// The last non-empty component of a path as typed; on Windows "/" and "\" both separate.
QString display_name(const QString& path, env::Os os);

}  // namespace orv::pipeline
