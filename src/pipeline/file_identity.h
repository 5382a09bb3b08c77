#pragma once
// What tells one state of a file from another: its device and inode (volume and file index on
// Windows), size and modification time. The decoder, ffprobe and the loudness pass each open the
// audio file by name at their own moment; the job notes the identity at its start and compares it
// before it writes the report, so a file replaced or rewritten meanwhile never yields a report that
// mixes two files.
//
// Thread-safe: pure reads of the file system.

#include <QString>
#include <compare>
#include <cstdint>
#include <optional>

namespace orv::pipeline {

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;  // since the epoch, as precise as the file system keeps it
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at path (links followed, as the tools that read it follow them);
// nothing when it cannot be read.
std::optional<FileIdentity> file_identity(const QString& path);

}  // namespace orv::pipeline
