/*
 * Checks the matching of * and ? against file names, and the expansion of command-line arguments
 * built on it. The first test feeds pattern and name pairs straight to the matcher. The second
 * fills a temporary folder and compares whole argument lists, so the order of the results counts
 * as well as their content.
 */
#include "cli/wildcards.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace orv::cli {
namespace {

TEST(Wildcards, Match) {
    struct Case {
        const char16_t* pattern;
        const char16_t* name;
        bool match;
    };
    // A star may take no characters, so "*.ogg" fits ".ogg", while ? takes exactly one, so "?.ogg"
    // refuses "ab.ogg". The whole name must be used up: "a*b*c" fails on "axxbyybz" because no c
    // ends it.
    const Case cases[] = {
        {u"*.ogg", u"a.ogg", true},
        {u"*.ogg", u"A.OGG", true},  // Windows' names are blind to case
        {u"*.ogg", u"a.ogg.txt", false},
        {u"*.ogg", u".ogg", true},
        {u"?.ogg", u"ab.ogg", false},
        {u"a*b*c", u"axxbyybzc", true},
        {u"a*b*c", u"axxbyybz", false},
        {u"*", u"", true},
        {u"Dźwięk *.flac", u"DŹWIĘK 1.flac", true},
        {u"Дмитрий?.flac", u"дмитрий2.flac", true},
        {u"[ab].ogg", u"a.ogg", false},  // brackets are letters on Windows
        {u"[ab].ogg", u"[ab].ogg", true},
    };
    for (const Case& c : cases) {
        const QString p = QString::fromUtf16(c.pattern), n = QString::fromUtf16(c.name);
        EXPECT_EQ(wildcard_match(p, n), c.match) << p.toStdString() << " / " << n.toStdString();
    }
}

TEST(Wildcards, ExpandsTheLastPartOnlyAndKeepsWhatMatchesNothing) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QDir dir(tmp.path());
    for (const char16_t* name :
         {u"b.ogg", u"a.OGG", u"Dźwięk 2.flac", u"Dźwięk 1.flac", u"c.txt"}) {
        // Opening for writing is enough to create the empty file; it is closed when f goes out of
        // scope. The names are made out of order, so the sorted expectations below don't just
        // mirror creation order.
        QFile f(dir.filePath(QString::fromUtf16(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // A folder whose name fits the pattern is listed among the matches, like a file.
    ASSERT_TRUE(dir.mkpath(QStringLiteral("sub.ogg")));
    const QString root = tmp.path() + u'/';
    const QString back = QDir::toNativeSeparators(root);
    struct Case {
        QStringList args;
        QStringList expected;
    };
    // Results keep the folder prefix and separators as typed and sort without regard to case:
    // a.OGG comes before b.ogg. An argument that matches nothing, or has no wildcard, comes back
    // unchanged in its place.
    const Case cases[] = {
        {{root + "*.ogg"}, {root + "a.OGG", root + "b.ogg", root + "sub.ogg"}},
        {{back + "Dźwięk *.flac", "--x"}, {back + "Dźwięk 1.flac", back + "Dźwięk 2.flac", "--x"}},
        {{root + "*.mp3"}, {root + "*.mp3"}},
        {{root + "c.txt"}, {root + "c.txt"}},
        {{root + "x*/a?.ogg"}, {root + "x*/a?.ogg"}},  // a folder part is taken as typed
    };
    for (const Case& c : cases) {
        EXPECT_EQ(expand_wildcards(c.args), c.expected) << c.args.join(' ').toStdString();
    }
}

}  // namespace
}  // namespace orv::cli
