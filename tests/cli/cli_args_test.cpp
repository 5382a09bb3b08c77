// The command line's rules and the JSON line, without running anything.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

#include "cli/cli.h"

namespace orv::cli {
namespace {

TEST(CliArgs, OptionsFilesAndUsageErrors) {
    struct Case {
        QStringList args;
        bool ok;
        QStringList files = {};
        bool json = false;
        int jobs = 1;
        bool help = false;
    };
    const Case cases[] = {
        {{"a.wav"}, true, {"a.wav"}},
        {{"--json", "--jobs", "3", "a", "b"}, true, {"a", "b"}, true, 3},
        {{"a", "--jobs=2", "b"}, true, {"a", "b"}, false, 2},
        {{"--", "-x.wav", "--json"}, true, {"-x.wav", "--json"}},
        {{"a", "--", "--"}, true, {"a", "--"}},
        {{"-"}, true, {"-"}},
        {{"--help"}, true, {}, false, 1, true},
        {{"-h", "a"}, true, {"a"}, false, 1, true},
        {{}, false},
        {{"--json"}, false},
        {{"--"}, false},
        {{"-x.wav"}, false},
        {{"--jobs"}, false},
        {{"a", "--jobs", "0"}, false},
        {{"a", "--jobs", "-1"}, false},
        {{"a", "--jobs", "2x"}, false},
        {{"a", "--jobs="}, false},
        {{"a", "--jobs", "65"}, false},
        {{"a", "--jobs", "99999999999"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ParsedArgs p = parse_args(c.args);
        ASSERT_EQ(p.options.has_value(), c.ok) << p.error.toStdString();
        if (!c.ok) {
            EXPECT_FALSE(p.error.isEmpty());
            continue;
        }
        EXPECT_EQ(p.options->files, c.files);
        EXPECT_EQ(p.options->json, c.json);
        EXPECT_EQ(p.options->jobs, c.jobs);
        EXPECT_EQ(p.options->help, c.help);
    }
}

TEST(CliJson, OneParsableLineWithExactNumbers) {
    FileResult ok;
    ok.file = QString::fromUtf8("dir/\"odd\"\\name\n\x01é.wav");
    pipeline::AnalysisMetrics m;
    m.tempo = 0.1 + 0.2;  // needs all 17 digits to read back
    m.avg_rms_db = -240.0;
    m.avg_centroid = 1234.5678901234567;
    m.peak = 5e-324;
    m.crest = std::nan("");
    m.rolloff = 1e22;
    m.zcr = 0.0;
    ok.metrics = m;
    ok.outputs = {"/a/x_waveform.png", "/a/x.txt"};

    const QByteArray line = json_line(ok);
    EXPECT_FALSE(line.contains('\n'));
    QJsonParseError error{};
    const QJsonObject o = QJsonDocument::fromJson(line, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
    EXPECT_EQ(o["file"].toString(), ok.file);
    EXPECT_TRUE(o["ok"].toBool());
    EXPECT_EQ(o["tempo"].toDouble(), m.tempo);
    EXPECT_EQ(o["avg_rms_db"].toDouble(), -240.0);
    EXPECT_EQ(o["avg_centroid"].toDouble(), m.avg_centroid);
    EXPECT_EQ(o["peak"].toDouble(), 5e-324);
    EXPECT_TRUE(o["crest"].isNull());  // JSON has no NaN
    EXPECT_EQ(o["rolloff"].toDouble(), 1e22);
    EXPECT_EQ(o["zcr"].toDouble(), 0.0);
    EXPECT_TRUE(o["key"].isNull());
    EXPECT_EQ(o["outputs"].toArray().size(), 2);
    EXPECT_FALSE(o.contains("error"));
    EXPECT_TRUE(line.contains("\"tempo\":0.30000000000000004,"));

    FileResult failed;
    failed.file = "gone.wav";
    failed.error = "FileNotFoundError: No such file or directory: 'gone.wav'";
    const QJsonObject f = QJsonDocument::fromJson(json_line(failed)).object();
    EXPECT_FALSE(f["ok"].toBool(true));
    EXPECT_TRUE(f["tempo"].isNull());
    EXPECT_TRUE(f["outputs"].toArray().isEmpty());
    EXPECT_EQ(f["error"].toString().toStdString(), *failed.error);

    m.key = "C#";
    ok.metrics = m;
    EXPECT_EQ(QJsonDocument::fromJson(json_line(ok)).object()["key"].toString(), "C#");
}

}  // namespace
}  // namespace orv::cli
