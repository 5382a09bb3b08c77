#pragma once
// Wildcards in file arguments, for Windows: neither cmd nor PowerShell expands them, so a
// program that is given `*.ogg` must do it itself, as the C runtime's own expansion would.

#include <QStringList>

namespace orv::cli {

// Whether `name` matches `pattern`, where `*` stands for any run of characters and `?` for one;
// letters compare without case, as Windows' file names do.
bool wildcard_match(const QString& pattern, const QString& name);

// Each argument whose last part holds `*` or `?` is replaced by the files and folders of its
// folder that match, sorted, written with the folder part as typed; one that matches nothing
// stays as it is, so that it is told as not found. Wildcards in the folder part are not
// expanded, and neither are "." and "..".
QStringList expand_wildcards(const QStringList& args);

}  // namespace orv::cli
