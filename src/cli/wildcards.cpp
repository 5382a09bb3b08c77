#include "cli/wildcards.h"

#include <QDir>
#include <algorithm>

#include "cli/library.h"

namespace orv::cli {

bool wildcard_match(const QString& pattern, const QString& name) {
    // Greedy with one point to come back to: the last `*` seen takes one more character each time
    // the rest fails, which is linear enough for file names.
    qsizetype p = 0, n = 0, star = -1, star_n = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            star = p++;
            star_n = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == u'?' || pattern[p].toCaseFolded() == name[n].toCaseFolded())) {
            ++p;
            ++n;
        } else if (star >= 0) {
            p = star + 1;
            n = ++star_n;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*') ++p;
    return p == pattern.size();
}

QStringList expand_wildcards(const QStringList& args) {
    QStringList out;
    for (const QString& arg : args) {
        const qsizetype cut = std::max(arg.lastIndexOf(u'/'), arg.lastIndexOf(u'\\'));
        // "C:*.ogg" is the current folder of drive C.
        const qsizetype drive = arg.size() >= 2 && arg[1] == u':' && cut < 0 ? 1 : cut;
        const QString folder = arg.left(drive + 1);
        const QString pattern = arg.mid(drive + 1);
        if (!pattern.contains(u'*') && !pattern.contains(u'?')) {
            out << arg;
            continue;
        }
        const QDir dir(folder.isEmpty() ? QStringLiteral(".") : folder);
        QStringList found;
        for (const QString& name : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
            if (wildcard_match(pattern, name)) found << folder + name;
        }
        if (found.isEmpty()) {
            out << arg;
            continue;
        }
        std::sort(found.begin(), found.end(), name_before);
        out << found;
    }
    return out;
}

}  // namespace orv::cli
