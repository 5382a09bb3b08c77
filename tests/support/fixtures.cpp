#include "support/fixtures.h"

#include <QFile>
#include <QProcess>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace orv::test {
namespace {

void put_u32(QByteArray& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.append(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put_u16(QByteArray& b, std::uint16_t v) {
    b.append(static_cast<char>(v & 0xff));
    b.append(static_cast<char>(v >> 8));
}

void write_wav(const QString& path, const QByteArray& data, int sample_rate, int channels, int bits,
               std::uint16_t format_tag) {
    QByteArray b;
    b.append("RIFF");
    put_u32(b, static_cast<std::uint32_t>(36 + data.size()));
    b.append("WAVEfmt ");
    put_u32(b, 16);
    put_u16(b, format_tag);
    put_u16(b, static_cast<std::uint16_t>(channels));
    put_u32(b, static_cast<std::uint32_t>(sample_rate));
    put_u32(b, static_cast<std::uint32_t>(sample_rate * channels * bits / 8));
    put_u16(b, static_cast<std::uint16_t>(channels * bits / 8));
    put_u16(b, static_cast<std::uint16_t>(bits));
    b.append("data");
    put_u32(b, static_cast<std::uint32_t>(data.size()));
    b.append(data);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(b) != b.size()) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
}

}  // namespace

void write_wav16(const QString& path, const std::vector<float>& interleaved, int sample_rate,
                 int channels) {
    QByteArray data;
    data.reserve(static_cast<qsizetype>(interleaved.size() * 2));
    for (float s : interleaved) {
        const double c = std::clamp(static_cast<double>(s), -1.0, 1.0);
        put_u16(data,
                static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(c * 32767.0))));
    }
    write_wav(path, data, sample_rate, channels, 16, 1);
}

void write_wav_float(const QString& path, const std::vector<float>& interleaved, int sample_rate,
                     int channels) {
    QByteArray data(reinterpret_cast<const char*>(interleaved.data()),
                    static_cast<qsizetype>(interleaved.size() * sizeof(float)));
    write_wav(path, data, sample_rate, channels, 32, 3);
}

int run_program(const QString& program, const QStringList& args, QByteArray* out, QByteArray* err) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(-1)) return -1;
    p.closeWriteChannel();
    p.waitForFinished(-1);
    if (out) *out = p.readAllStandardOutput();
    if (err) *err = p.readAllStandardError();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

bool ffmpeg_convert(const QString& in, const QString& out, const QStringList& args) {
    QByteArray err;
    const int rc =
        run_program("ffmpeg", QStringList{"-v", "error", "-y", "-i", in} + args + QStringList{out},
                    nullptr, &err);
    if (rc != 0) throw std::runtime_error("ffmpeg failed: " + err.toStdString());
    return true;
}

std::vector<float> sine(double freq_hz, double seconds, int sample_rate, double amplitude) {
    const auto n = static_cast<std::size_t>(seconds * sample_rate);
    std::vector<float> s(n);
    for (std::size_t i = 0; i < n; ++i) {
        s[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * freq_hz *
                                                       static_cast<double>(i) / sample_rate));
    }
    return s;
}

void write_script(const QString& path, const QString& body) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write " + path.toStdString());
    f.write(("#!/bin/sh\n" + body + "\n").toUtf8());
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                     QFile::ExeGroup);
}

}  // namespace orv::test
