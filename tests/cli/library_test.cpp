// Folders into files, and which file of a run may write which outputs, on small trees made here.
#include "cli/library.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "env/env.h"

namespace orv::cli {
namespace {

// Only the last suffix decides, in any case: "a.b.Opus" is taken for its "Opus", while
// "song.wav.part" is refused for its "part". A name needs something before the dot, so ".wav" is
// not audio, and neither are "wav" with no dot or "song." with an empty suffix.
TEST(AudioFiles, ChosenByExtensionInAnyCase) {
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

// Names compare character by character, not by number or locale: "10.wav" comes before "9.wav"
// since '1' is below '9', and "é.wav" comes after the ASCII names. The place of "_x.wav" pins the
// folding to lower case: '_' (0x5F) is below 'a' (0x61) but above 'C' (0x43), so folding to upper
// case would put it last of the ASCII names.
TEST(AudioFiles, NameOrderIsCaseBlindThenExact) {
    QStringList names{"b.wav", "B.wav", "a.wav", "C.wav", "_x.wav", "10.wav", "9.wav", "é.wav"};
    // std::sort may swap elements that compare equal, so without the exact comparison as a
    // tie-break "B.wav" and "b.wav" could come out either way round.
    std::sort(names.begin(), names.end(), name_before);
    EXPECT_EQ(names, (QStringList{"10.wav", "9.wav", "_x.wav", "a.wav", "B.wav", "b.wav", "C.wav",
                                  "é.wav"}));
}

// Each test gets a temporary folder of its own, removed with the fixture. Tests name files
// relative to it, so what they expect does not depend on where the system puts that folder.
class Tree : public ::testing::Test {
  protected:
    QString at(const QString& rel) const { return dir_.path() + "/" + rel; }
    // Makes missing parent folders first, as opening a file does not. The file is left empty, and
    // one already there is emptied. A failed ASSERT here leaves this helper only; the test itself
    // goes on.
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
        // The cut drops the temporary folder's path and one separator, so it counts on the found
        // paths still starting as the arguments did. Separators are turned to '/' so that one
        // expected list serves every platform.
        for (const QString& f : got.files)
            rel << QDir::fromNativeSeparators(f.mid(dir_.path().size() + 1));
        // The caller's list is replaced whole, not added to, so one FileList can serve several
        // calls and its notes and errors are those of the latest.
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
    // Of the entries directly in lib, the hidden file, the picture files and the text file drop
    // out, and without recursion so do a0 and sub. The recursive order below follows from '.'
    // sorting before letters and digits: "A.mp3" comes before "a0", and "d.ogg" before "deeper".
    EXPECT_EQ(files_of({"lib"}, false), (QStringList{"lib/A.mp3", "lib/b.wav", "lib/c.flac"}));
    // Subfolders in place among the files, by the same order.
    EXPECT_EQ(files_of({"lib/"}, true),
              (QStringList{"lib/A.mp3", "lib/a0/f.wav", "lib/b.wav", "lib/c.flac", "lib/sub/d.ogg",
                           "lib/sub/deeper/e.m4a"}));
    // Files stay where they were given, hidden or not, audio-named or not; a folder read once.
    FileList list;
    // lib/sub is named twice but its d.ogg comes once, at the first place. The hidden file and
    // A.txt, both left out of a scan, are taken here because they are named outright, and a path
    // that does not exist is passed on without a note.
    EXPECT_EQ(files_of({"other/g.wav", "lib/.hidden.wav", "lib/sub", "lib/A.txt", "lib/sub",
                        "missing.wav"},
                       false, &list),
              (QStringList{"other/g.wav", "lib/.hidden.wav", "lib/sub/d.ogg", "lib/A.txt",
                           "missing.wav"}));
    EXPECT_TRUE(list.notes.isEmpty()) << list.notes.join('\n').toStdString();

    EXPECT_TRUE(files_of({"empty"}, true, &list).isEmpty());
    // Must stop the test on failure, since the next line indexes the first note.
    ASSERT_EQ(list.notes.size(), 1);
    EXPECT_TRUE(list.notes[0].startsWith("no audio files in '" +
                                         QDir::toNativeSeparators(at("empty")) + "'"));
}

// Found files were shown as "Z:\music\Дмитрий/t.flac" and "./Café.ogg" on Windows.
TEST_F(Tree, FilesFoundAreShownWithTheSeparatorOfThePlatform) {
    touch("lib/sub/Café.ogg");
    touch("other/h.wav");
    touch("g.wav");
    const QChar other = env::IS_WIN ? u'/' : u'\\';
    // One folder without a trailing separator, one with it and one plain file: joining a folder
    // and a name must neither lose a separator nor double it.
    const QStringList args{at("lib"), dir_.path() + "/other/", at("g.wav")};
    const FileList got = expand_arguments(args, true);
    ASSERT_EQ(got.files.size(), 3) << got.files.join('|').toStdString();
    for (const QString& f : got.files) {
        EXPECT_FALSE(f.contains(other)) << f.toStdString();
        EXPECT_FALSE(f.contains(QString(QDir::separator()) + QDir::separator())) << f.toStdString();
    }
    // A folder typed as "." on Windows.
    const QString here = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(at("lib/sub")));
    const FileList dot = expand_arguments({"."}, false);
    // The working folder belongs to the whole process, so it is put back before the result is
    // checked. Otherwise later tests would start inside a temporary folder that is about to be
    // removed.
    QDir::setCurrent(here);
    EXPECT_EQ(dot.files, QStringList{QDir::toNativeSeparators("./Café.ogg")});
}

TEST_F(Tree, AScanStaysInsideTheFolderNamed) {
    if (env::IS_WIN) GTEST_SKIP() << "QFile::link makes a shortcut on Windows, not a link";
    // A music folder with links out of it: to a folder elsewhere (a backup, or /usr), to an audio
    // file elsewhere, and back up its own tree; and links that stay inside.
    touch("lib/t.wav");
    touch("lib/sub/s.wav");
    touch("tree/notes.wav");
    touch("tree/deep/d.wav");
    // A relative target is resolved from the folder that holds the link, not from the working
    // folder: "../tree" in lib/backup is the tree folder beside lib, and "../sub/s.wav" in
    // lib/sub/same.wav comes back to lib/sub/s.wav.
    ASSERT_TRUE(QFile::link("../tree", at("lib/backup")));
    ASSERT_TRUE(QFile::link(at("tree/notes.wav"), at("lib/elsewhere.wav")));
    ASSERT_TRUE(QFile::link("../sub/s.wav", at("lib/sub/same.wav")));
    ASSERT_TRUE(QFile::link("sub/s.wav", at("lib/alias.wav")));
    // Leads from lib/sub back to lib, so a scan that followed it blindly would go round through
    // sub/loop/sub/loop.
    ASSERT_TRUE(QFile::link("..", at("lib/sub/loop")));
    ASSERT_TRUE(QFile::link("../t.wav", at("lib/sub/up.wav")));
    ASSERT_TRUE(QFile::link(at("lib/sub"), at("lib/sub_link")));
    struct Case {
        QStringList args;
        bool recursive;
        QStringList files;
    };
    // Links to files inside are entries of their own: alias.wav, same.wav and s.wav are one file
    // but all are listed. Links to folders add nothing when met in a scan, even sub_link, which
    // stays inside lib. When sub_link is itself named, the bound is the folder it leads to, so
    // up.wav, which ends at lib/t.wav, is left out.
    const Case cases[] = {
        {{"lib"},
         true,
         {"lib/alias.wav", "lib/sub/s.wav", "lib/sub/same.wav", "lib/sub/up.wav", "lib/t.wav"}},
        {{"lib"}, false, {"lib/alias.wav", "lib/t.wav"}},
        // Inside is inside the folder named: up.wav leads out of lib/sub.
        {{"lib/sub"}, true, {"lib/sub/s.wav", "lib/sub/same.wav"}},
        // What the user names is taken, links included, and the scan stays inside what was named.
        {{"lib/backup"}, true, {"lib/backup/deep/d.wav", "lib/backup/notes.wav"}},
        {{"lib/elsewhere.wav", "lib/sub_link"},
         false,
         {"lib/elsewhere.wav", "lib/sub_link/s.wav", "lib/sub_link/same.wav"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        EXPECT_EQ(files_of(c.args, c.recursive), c.files);
    }
}

TEST_F(Tree, UnreadableFolderIsTold) {
    touch("lib/locked/a.wav");
    QFile::setPermissions(at("lib/locked"), QFileDevice::WriteOwner);
    // Permissions do not hold root back, so the folder is asked whether the change took effect
    // before anything is expected of the scan.
    if (QDir(at("lib/locked")).isReadable()) GTEST_SKIP() << "running as root";
    FileList list;
    EXPECT_TRUE(files_of({"lib"}, true, &list).isEmpty());
    // Given back before the ASSERT below, which can end the test: the temporary folder cannot be
    // removed while this folder's contents cannot be listed.
    QFile::setPermissions(at("lib/locked"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ASSERT_EQ(list.errors.size(), 1);
    EXPECT_TRUE(list.errors[0].startsWith("cannot read the folder"))
        << list.errors[0].toStdString();
    EXPECT_EQ(list.notes.size(), 1);  // and no audio files in what could be read
}

TEST_F(Tree, FolderDeeperThanThePathLimitIsToldAsPathTooLong) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows takes long paths through its manifest";
#else
    // Made one level at a time from the folder above, as no path this long can be named whole;
    // removed the same way, before the temporary folder's own removal, which stops at the limit.
    touch("lib/a.wav");
    const std::string segment(200, 'd');
    constexpr int kDepth = 25;  // 25 x 201 bytes: beyond Linux's 4096
    // fds[i] is the open folder at depth i, with lib at 0. All stay open because both making and
    // removing a level name it by one short segment relative to its parent's descriptor, which
    // keeps each call under the path limit.
    std::vector<int> fds{::open(QFile::encodeName(at("lib")).constData(), O_RDONLY | O_DIRECTORY)};
    ASSERT_GE(fds.back(), 0);
    for (int depth = 0; depth < kDepth; ++depth) {
        ASSERT_EQ(::mkdirat(fds.back(), segment.c_str(), 0755), 0);
        fds.push_back(::openat(fds.back(), segment.c_str(), O_RDONLY | O_DIRECTORY));
        ASSERT_GE(fds.back(), 0);
    }
    ::close(::openat(fds.back(), "deep.wav", O_WRONLY | O_CREAT, 0644));
    FileList list;
    // Called for the errors it leaves in list; the files found are not checked.
    files_of({"lib"}, true, &list);
    ::unlinkat(fds.back(), "deep.wav", 0);
    // A folder can be removed only when empty, so deep.wav goes first and the levels follow from
    // the deepest up. The loop stops before 0: fds[0] is lib itself, which stays, and has no
    // parent in the list.
    for (std::size_t i = fds.size() - 1; i > 0; --i) {
        ::close(fds[i]);
        ::unlinkat(fds[i - 1], segment.c_str(), AT_REMOVEDIR);
    }
    ::close(fds[0]);
    ASSERT_FALSE(list.errors.isEmpty());
    // The number of errors is left open, but each one must be of this kind and name a folder below
    // lib.
    for (const QString& error : list.errors) {
        EXPECT_TRUE(error.startsWith("path too long: the folder '" + at("lib/")))
            << error.toStdString();
    }
#endif
}

TEST_F(Tree, NamesThatAreNotUtf8AreToldNotLeftOutSilently) {
    if (env::IS_WIN) GTEST_SKIP() << "Windows names are UTF-16";
    touch("lib/good.wav");
    const std::string lib = QFile::encodeName(at("lib")).toStdString();
    // These bytes cannot go through touch(), whose QString would not keep them. 0xE9 starts a
    // three-byte sequence in UTF-8 but is followed by '.', and 0xFF occurs in no UTF-8 text. The
    // last two names must bring no error: one is not audio and the other is hidden, so a scan
    // would leave them out anyway.
    for (const std::string name :
         {"caf\xe9.wav", "sub\xff/in.wav", "notes\xe9.txt", ".hidden\xe9.wav"}) {
        std::filesystem::create_directories(std::filesystem::path(lib + "/" + name).parent_path());
        std::ofstream(lib + "/" + name).put('x');
    }
    struct Case {
        bool recursive;
        QStringList errors;
    };
    // The bad folder is told only when the scan would enter it. The byte is shown as the text
    // \xe9, so the message itself stays valid. Expected texts are compared as beginnings: the
    // first case spells out the advice, the second just enough to tell file from folder.
    const Case cases[] = {
        {false,
         {"'" + at("lib") +
          "/caf\\xe9.wav': this file name is not valid UTF-8, so it cannot be "
          "handed to FFmpeg's tools intact and is left out; rename it (convmv "
          "can) and run again"}},
        {true,
         {"'" + at("lib") + "/caf\\xe9.wav': this file name is not valid UTF-8",
          "'" + at("lib") + "/sub\\xff': this folder name is not valid UTF-8"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recursive);
        FileList list;
        EXPECT_EQ(files_of({"lib"}, c.recursive, &list), QStringList{"lib/good.wav"});
        ASSERT_EQ(list.errors.size(), c.errors.size()) << list.errors.join('\n').toStdString();
        for (qsizetype i = 0; i < c.errors.size(); ++i)
            EXPECT_TRUE(list.errors[i].startsWith(c.errors[i])) << list.errors[i].toStdString();
    }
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
    // A claim's second value is the index of the earlier file that holds the outputs, or -1 for a
    // file with its own. It points to the first holder, not the nearest: with one output folder,
    // the third song gets 0, not 1.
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
        // The folder decides, not the system's usual rule ...
        {"stems that differ in case only, in a folder that tells them apart",
         {"a/song.wav", "a/Song.ogg"},
         false,
         env::Os::Windows,
         {{Kind::Own, -1}, {Kind::Own, -1}}},
        // ... unless it cannot be asked (the output folder is missing here).
        {"stems that differ in case only, in a folder that cannot be asked",
         {"a/song.wav", "a/Song.ogg"},
         true,
         env::Os::Windows,
         {{Kind::Own, -1}, {Kind::SameOutputs, 0}}},
        {"stems that differ in case only, in a folder that cannot be asked, on Linux",
         {"a/song.wav", "a/Song.ogg"},
         true,
         env::Os::Other,
         {{Kind::Own, -1}, {Kind::Own, -1}}},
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
        // Links are resolved before the claims are made, so b/link.wav arrives as the path of
        // a/other.wav. canonicalFilePath() is empty for a file that does not exist, hence the
        // absolute path for those; the missing file given twice then has equal paths and still
        // gets no SameFile.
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

// Outputs as a finished job leaves them: whole images and a report with its measures.
class Outputs : public Tree {
  protected:
    // Starts each test from the state that counts as up to date: audio 100 seconds old, outputs
    // 50. Ages are set by hand because files written moments apart may get the same time.
    void SetUp() override {
        touch("song.wav");
        paths_ = pipeline::job_paths(at("song.wav"));
        set_age(paths_.audio, 100);
        QImage image(2, 2, QImage::Format_RGB32);
        image.fill(Qt::white);
        for (const pipeline::Image i : pipeline::kImages) {
            ASSERT_TRUE(image.save(paths_.image(i), "PNG"));
            set_age(paths_.image(i), 50);
        }
        write(paths_.report, kReport);
    }
    // Sets the age again after writing, since the write itself renews the file's time. Content can
    // then be changed without changing which file is newer.
    void write(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();
        set_age(path, 50);
    }
    static void set_age(const QString& path, int seconds_ago) {
        std::filesystem::last_write_time(
            QFileInfo(path).filesystemFilePath(),
            std::filesystem::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
    }
    static QByteArray read(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Ends right after the peak's value, without a line end. The cut cases count on this: one byte
    // less leaves "0.50", six less leave "Peak Amplitude:" with no value.
    static constexpr char kReport[] =
        "File: song.wav\nTitle: x\nLoudness (Integrated): -20.1 LUFS\n\n=== Analysis Metrics "
        "===\nTempo: ~120.0 BPM\nAvg RMS Energy: -20.0 dB\nSpectral Centroid (brightness): 1000 "
        "Hz\nSpectral Rolloff (85% energy): 2000 Hz\nZero-Crossing Rate: 0.0500\nCrest Factor "
        "(Peak/RMS): 1.41\nPeak Amplitude: 0.500";
    pipeline::JobPaths paths_;
};

TEST_F(Outputs, UpToDateOnlyWhenAllFiveAreNewer) {
    EXPECT_TRUE(outputs_up_to_date(paths_));
    set_age(paths_.report, 150);  // one older than the audio
    EXPECT_FALSE(outputs_up_to_date(paths_));
    set_age(paths_.report, 50);
    set_age(paths_.audio, 50);  // the same time is not newer
    EXPECT_FALSE(outputs_up_to_date(paths_));
    set_age(paths_.audio, 60);
    EXPECT_TRUE(outputs_up_to_date(paths_));
    // Comes last because nothing puts the image back.
    QFile::remove(paths_.image(pipeline::Image::Dynamics));
    EXPECT_FALSE(outputs_up_to_date(paths_));
}

TEST_F(Outputs, OnlyWholeOnesCount) {
    // All images are saved from the same picture, so the waveform's bytes can stand in for the
    // spectrogram that the loop damages.
    const QByteArray png = read(paths_.image(pipeline::Image::Waveform));
    const QByteArray report = QByteArray(kReport);
    QByteArray crlf_report = report;
    crlf_report.replace("\n", "\r\n");
    struct Case {
        const char* what;
        bool image;  // else the report
        QByteArray bytes;
        bool whole;
    };
    // A PNG closes with a 12-byte IEND chunk: length, type and checksum, 4 bytes each. Appending
    // png.right(12) to the first half thus gives a proper end after lost data, and flipping one
    // bit in the middle keeps the size and both ends, so looking at the signature and the end is
    // not enough to refuse these.
    const Case cases[] = {
        {"an empty image", true, {}, false},
        {"an image cut short", true, png.left(png.size() - 1), false},
        {"an image cut in half", true, png.left(png.size() / 2), false},
        {"an image without its signature", true, "GIF89a" + png.mid(6), false},
        {"an image with bytes after its end", true, png + "x", false},
        // The end in place, bytes lost or garbled before it.
        {"an image with a hole before its end", true, png.left(png.size() / 2) + png.right(12),
         false},
        {"an image with a garbled byte", true,
         png.left(png.size() / 2) + char(png[png.size() / 2] ^ 1) + png.mid(png.size() / 2 + 1),
         false},
        {"an empty report", false, {}, false},
        {"a report without its measures", false, report.left(report.indexOf("\n\n")), false},
        {"a report cut after the heading", false, report.left(report.indexOf("Tempo")), false},
        {"a report cut before the peak", false, report.left(report.indexOf("Peak")), false},
        {"a report cut in the peak's label", false, report.left(report.size() - 6), false},
        {"a report cut in the peak's value", false, report.left(report.size() - 1), false},
        // A tag's value goes on indented: its lines are not the report's own.
        {"a report cut after a tag that holds a block of measures", false,
         report.left(report.indexOf("Loudness")) +
             "Comment: x\n  === Analysis Metrics ===\n  Peak Amplitude: 0.500\n",
         false},
        {"a whole report with lyrics", false, report + "\n\n=== Lyrics ===\nla", true},
        {"a whole report written on Windows", false, crlf_report, true},
        {"a whole image", true, png, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path =
            c.image ? paths_.image(pipeline::Image::SpectrogramLog) : paths_.report;
        write(path, c.bytes);
        EXPECT_EQ(outputs_up_to_date(paths_), c.whole);
        // Puts the whole file back, so that in each round just one output differs from a finished
        // job and the verdict can come from that one alone.
        write(path, c.image ? png : report);
    }
}

// Only file names are compared, in any case and whatever the folder: a job for /k/x.flac gets
// inputs from /m and /n. A returned path is therefore a candidate, not proof that the job would
// write over it. song.wav gets nothing, as sharing a stem with the outputs is not sharing a name.
TEST(InputIndexTest, HandsAJobOnlyTheInputsNamedLikeItsOutputs) {
    const InputIndex index({"/m/song.wav", "/m/x_waveform.png", "/n/X_Waveform.png", "/m/x.txt"});
    EXPECT_TRUE(index.named_like(pipeline::job_paths("/m/song.wav").outputs()).isEmpty());
    QStringList got = index.named_like(pipeline::job_paths("/k/x.flac").outputs());
    // Sorted so that the test does not depend on the order in which the index returns its matches.
    got.sort();
    EXPECT_EQ(got, (QStringList{"/m/x.txt", "/m/x_waveform.png", "/n/X_Waveform.png"}));
}

}  // namespace
}  // namespace orv::cli
