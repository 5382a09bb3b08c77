// Folders into files, and which file of a run may write which outputs, on small trees made here.
#include "cli/library.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <filesystem>

#include "env/env.h"

namespace orv::cli {
namespace {

TEST(AudioFiles, ChosenByExtensionInAnyCase) {
    // Every pattern of the window's file dialog is taken from folders too.
    for (const QString& pattern :
         QString::fromLatin1(env::AUDIO_FILTERS[0].patterns).split(' ', Qt::SkipEmptyParts)) {
        EXPECT_TRUE(is_audio_file_name("x" + pattern.mid(1))) << pattern.toStdString();
    }
    struct Case {
        const char* name;
        bool audio;
    };
    const Case cases[] = {
        {"Song.FLAC", true},
        {"a.b.Opus", true},
        {"take.wv", true},
        {"x.mka", true},
        {"x.wma", true},
        {"x.ape", true},
        {"song_waveform.png", false},
        {"song.txt", false},
        {"summary.csv", false},
        {".wav", false},
        {"wav", false},
        {"song.", false},
        {"song.wav.part", false},
        {"cover.jpg", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_audio_file_name(c.name), c.audio) << c.name;
}

TEST(AudioFiles, NameOrderIsCaseBlindThenExact) {
    QStringList names{"b.wav", "B.wav", "a.wav", "C.wav", "_x.wav", "10.wav", "9.wav", "é.wav"};
    std::sort(names.begin(), names.end(), name_before);
    EXPECT_EQ(names, (QStringList{"10.wav", "9.wav", "_x.wav", "a.wav", "B.wav", "b.wav", "C.wav",
                                  "é.wav"}));
}

class Tree : public ::testing::Test {
  protected:
    QString at(const QString& rel) const { return dir_.path() + "/" + rel; }
    void touch(const QString& rel) {
        QDir().mkpath(QFileInfo(at(rel)).absolutePath());
        QFile f(at(rel));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << rel.toStdString();
    }
    // The files as the user would see them for arguments given relative to the tree.
    QStringList files_of(const QStringList& rel_args, bool recursive, FileList* list = nullptr) {
        QStringList args;
        for (const QString& a : rel_args) args << at(a);
        FileList got = expand_arguments(args, recursive);
        QStringList rel;
        for (const QString& f : got.files) rel << f.mid(dir_.path().size() + 1);
        if (list) *list = got;
        return rel;
    }

    QTemporaryDir dir_;
};

TEST_F(Tree, FoldersBecomeTheirAudioFilesSorted) {
    for (const char* rel :
         {"lib/b.wav", "lib/A.mp3", "lib/c.flac", "lib/.hidden.wav", "lib/.hid/x.wav",
          "lib/sub/d.ogg", "lib/sub/deeper/e.m4a", "lib/A_waveform.png", "lib/A.txt",
          "lib/cover.jpg", "lib/a0/f.wav", "other/g.wav", "empty/readme.txt"}) {
        touch(rel);
    }
    EXPECT_EQ(files_of({"lib"}, false), (QStringList{"lib/A.mp3", "lib/b.wav", "lib/c.flac"}));
    // Subfolders in place among the files, by the same order.
    EXPECT_EQ(files_of({"lib/"}, true),
              (QStringList{"lib/A.mp3", "lib/a0/f.wav", "lib/b.wav", "lib/c.flac", "lib/sub/d.ogg",
                           "lib/sub/deeper/e.m4a"}));
    // Files stay where they were given, hidden or not, audio-named or not; a folder read once.
    FileList list;
    EXPECT_EQ(files_of({"other/g.wav", "lib/.hidden.wav", "lib/sub", "lib/A.txt", "lib/sub",
                        "missing.wav"},
                       false, &list),
              (QStringList{"other/g.wav", "lib/.hidden.wav", "lib/sub/d.ogg", "lib/A.txt",
                           "missing.wav"}));
    EXPECT_TRUE(list.notes.isEmpty()) << list.notes.join('\n').toStdString();

    EXPECT_TRUE(files_of({"empty"}, true, &list).isEmpty());
    ASSERT_EQ(list.notes.size(), 1);
    EXPECT_TRUE(list.notes[0].startsWith("no audio files in '" + at("empty") + "'"));
}

TEST_F(Tree, LinksBackUpTheTreeAreReadOnce) {
    touch("lib/a.wav");
    touch("lib/sub/b.wav");
    ASSERT_TRUE(QFile::link(at("lib"), at("lib/sub/loop")));
    ASSERT_TRUE(QFile::link(at("lib/a.wav"), at("lib/sub/also_a.wav")));
    EXPECT_EQ(files_of({"lib"}, true),
              (QStringList{"lib/a.wav", "lib/sub/also_a.wav", "lib/sub/b.wav"}));
}

TEST_F(Tree, UnreadableFolderIsTold) {
    touch("lib/locked/a.wav");
    QFile::setPermissions(at("lib/locked"), QFileDevice::WriteOwner);
    if (QDir(at("lib/locked")).isReadable()) GTEST_SKIP() << "running as root";
    FileList list;
    EXPECT_TRUE(files_of({"lib"}, true, &list).isEmpty());
    QFile::setPermissions(at("lib/locked"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ASSERT_EQ(list.notes.size(), 2);
    EXPECT_TRUE(list.notes[0].startsWith("cannot read the folder")) << list.notes[0].toStdString();
}

TEST_F(Tree, ClaimsOfOutputs) {
    if (env::HOST_OS == env::Os::Windows) {
        GTEST_SKIP() << "the cases take names that differ only in case as different files";
    }
    using Kind = OutputClaim::Kind;
    for (const char* rel : {"a/song.flac", "a/song.wav", "a/Song.ogg", "a/other.wav", "b/song.wav"})
        touch(rel);
    ASSERT_TRUE(QFile::link(at("a/other.wav"), at("b/link.wav")));
    struct Case {
        const char* what;
        QStringList files;
        bool into_out;
        env::Os os;
        std::vector<OutputClaim> claims;
    };
    const Case cases[] = {
        {"same stem side by side",
         {"a/song.flac", "a/song.wav", "a/other.wav"},
         false,
         env::Os::Other,
         {{Kind::Own, -1}, {Kind::SameOutputs, 0}, {Kind::Own, -1}}},
        {"same stem in different folders",
         {"a/song.wav", "b/song.wav"},
         false,
         env::Os::Other,
         {{Kind::Own, -1}, {Kind::Own, -1}}},
        {"same stem in different folders, one output folder",
         {"a/song.wav", "b/song.wav", "a/song.flac"},
         true,
         env::Os::Other,
         {{Kind::Own, -1}, {Kind::SameOutputs, 0}, {Kind::SameOutputs, 0}}},
        {"stems that differ in case only",
         {"a/song.wav", "a/Song.ogg"},
         false,
         env::Os::Other,
         {{Kind::Own, -1}, {Kind::Own, -1}}},
        {"stems that differ in case only, where names do not",
         {"a/song.wav", "a/Song.ogg"},
         false,
         env::Os::Windows,
         {{Kind::Own, -1}, {Kind::SameOutputs, 0}}},
        {"one file twice, once through a link",
         {"a/other.wav", "a/song.wav", "b/link.wav", "a/other.wav"},
         false,
         env::Os::Other,
         {{Kind::Own, -1}, {Kind::Own, -1}, {Kind::SameFile, 0}, {Kind::SameFile, 0}}},
        {"a missing file claims nothing",
         {"a/missing.wav", "a/song.wav", "a/missing.wav"},
         false,
         env::Os::Other,
         {{Kind::Own, -1}, {Kind::Own, -1}, {Kind::Own, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Windows: QFile::link makes a shell shortcut, a file of its own rather than a way in.
        if (env::IS_WIN && QString(c.what).contains("link")) continue;
        QStringList resolved;
        for (const QString& f : c.files) {
            const QFileInfo info(at(f));
            resolved << (info.exists() ? info.canonicalFilePath() : info.absoluteFilePath());
        }
        const std::vector<OutputClaim> got =
            claim_outputs(resolved, c.into_out ? at("out") : QString(), c.os);
        ASSERT_EQ(got.size(), c.claims.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].kind, c.claims[i].kind) << i;
            EXPECT_EQ(got[i].earlier, c.claims[i].earlier) << i;
        }
    }
}

TEST_F(Tree, UpToDateOnlyWhenAllFiveOutputsAreNewer) {
    touch("song.wav");
    const pipeline::JobPaths paths = pipeline::job_paths(at("song.wav"));
    const auto set_age = [](const QString& path, int seconds_ago) {
        std::filesystem::last_write_time(
            QFileInfo(path).filesystemFilePath(),
            std::filesystem::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
    };
    set_age(paths.audio, 100);
    EXPECT_FALSE(outputs_up_to_date(paths));  // none yet
    for (const QString& out : paths.outputs()) {
        touch(QFileInfo(out).fileName());
        set_age(out, 50);
    }
    EXPECT_TRUE(outputs_up_to_date(paths));
    set_age(paths.report, 150);  // one older than the audio
    EXPECT_FALSE(outputs_up_to_date(paths));
    set_age(paths.report, 50);
    set_age(paths.audio, 50);  // the same time is not newer
    EXPECT_FALSE(outputs_up_to_date(paths));
    set_age(paths.audio, 60);
    QFile::remove(paths.image(pipeline::Image::Dynamics));
    EXPECT_FALSE(outputs_up_to_date(paths));
}

TEST(InputIndexTest, HandsAJobOnlyTheInputsNamedLikeItsOutputs) {
    const InputIndex index({"/m/song.wav", "/m/x_waveform.png", "/n/X_Waveform.png", "/m/x.txt"});
    EXPECT_TRUE(index.named_like(pipeline::job_paths("/m/song.wav").outputs()).isEmpty());
    QStringList got = index.named_like(pipeline::job_paths("/k/x.flac").outputs());
    got.sort();
    EXPECT_EQ(got, (QStringList{"/m/x.txt", "/m/x_waveform.png", "/n/X_Waveform.png"}));
}

}  // namespace
}  // namespace orv::cli
