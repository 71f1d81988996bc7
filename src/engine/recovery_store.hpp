#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/document_records.hpp"
#include "session/document_bytes.hpp"
#include "session/fingerprint.hpp"
#include "session/recovery_meta.hpp"

namespace kivo {

class Session;

// Recovery checkpoints of documents with unsaved changes, one folder per session below the
// support directory's "recovery" folder, holding "checkpoint.pdf" and "meta.json": where they are,
// how they read back, and their files. Nothing here remembers anything: what this process wrote to
// an open document's checkpoint is its CheckpointLog's to know.
// File-system failures are thrown as std::filesystem::filesystem_error.
namespace RecoveryStore {

struct Checkpoint {
    DocumentBytes::Shared bytes;
    RecoveryMeta meta;
};

// The folder of one checkpoint. Fails with `invalidArgument` for anything but a non-empty run of
// at most 64 hex digits and dashes, so an id can never name a place outside the recovery root.
std::filesystem::path folder(std::string_view recoveryId);

// Creates the recovery root and makes it owner-only.
void prepare();

// What a checkpoint of the session holds, taken from it at once, so that the writing can go on while
// the session goes on to other work (see CheckpointLog, which writes it).
struct Pending {
    DocumentBytes::Shared bytes;
    RecoveryMeta meta;
};
Pending pending(const Session& session);

// The file operations on one checkpoint's folder, as a checkpoint log does them: the seam through
// which the log is tested against a fake. Each fails as the file system does, as
// std::filesystem::filesystem_error, unless it says otherwise.
class Files {
public:
    virtual ~Files() = default;

    // The checkpoint file opened to be changed in place.
    class InPlace {
    public:
        virtual ~InPlace() = default;
        // Writes `bytes` at `offset` and flushes them to the disk before it returns.
        virtual void writeAt(std::span<const std::uint8_t> bytes, std::int64_t offset) = 0;
        // Cuts the file to `length`; false, having cut nothing known, where it could not.
        virtual bool cut(std::int64_t length) noexcept = 0;
    };

    // Makes the recovery root owner-only and the folder, where they are missing.
    virtual void prepare() = 0;
    // Replaces the checkpoint file whole, so a reader sees the old file or the whole new one; answers
    // the new file's identity (its inode), 0 when it cannot be told.
    virtual std::uint64_t replaceBytes(std::span<const std::uint8_t> bytes) = 0;
    // Replaces the description whole, likewise.
    virtual void replaceDescription(std::string_view json) = 0;
    // The checkpoint file opened to be changed in place, where it is a regular file whose identity is
    // `file` and which measures `size` bytes; none otherwise.
    virtual std::unique_ptr<InPlace> openInPlace(std::uint64_t file, std::int64_t size) = 0;
    // Removes the folder where it exists.
    virtual void remove() = 0;
};

// The files of the checkpoint `recoveryId` (see folder) on disk, found anew by each operation.
std::unique_ptr<Files> files(std::string recoveryId);

// Replaces the checkpoint through `files` whole: its bytes, then a description that names them (see
// RecoveryMeta::length) and is dated now. A kill before the description follows leaves an older one
// naming another file, which the whole new file then stands in for. Answers the new file's identity,
// 0 when it cannot be told (the description then names no length).
std::uint64_t writeWhole(Files& files, std::span<const std::uint8_t> bytes, RecoveryMeta meta);
// Replaces the description through `files`, dated now.
void writeDescription(Files& files, RecoveryMeta meta);

// Bytes and a description given directly, both replaced atomically; `meta.updatedAt` is set to now.
void writeCheckpoint(std::span<const std::uint8_t> bytes, RecoveryMeta meta);

// The checkpoint as its description names it. Fails with `invalidArgument`, `notFound` (no
// readable checkpoint.pdf), the failures of DocumentBytes::read, or a file-system or decoding
// failure of meta.json, which is read only as a file of this user's own with one name, through no
// link, of at most 64 KiB.
Checkpoint load(std::string_view recoveryId);

// Every readable checkpoint, newest first; entries that cannot be read (or whose meta.json load
// refuses) are left out. Never fails.
std::vector<RecoveryInfo> list() noexcept;

// Removes the checkpoint folder when it exists.
void discard(std::string_view recoveryId);

// Compact JSON of a description, and back; decodeMeta throws std::runtime_error when the text is
// not JSON or a required key is missing or of the wrong type.
std::string encodeMeta(const RecoveryMeta& meta);
RecoveryMeta decodeMeta(std::string_view text);

// ISO 8601 in UTC with whole seconds, such as "2026-12-08T20:15:00Z".
std::string timestamp(std::chrono::system_clock::time_point time);

}  // namespace RecoveryStore
}  // namespace kivo
