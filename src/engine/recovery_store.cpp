/*
 * Keeps each session's crash-recovery checkpoint as a document file and a JSON description in a
 * per-id folder under the recovery root, and reads them back. Every path comes from folder(),
 * which checks the id code point by code point before building anything. Writes go through the
 * Files seam: OnDisk finds the folder anew on each call, replaces files whole, and reopens the
 * document file for in-place writes only while its inode and size still match what the caller
 * recorded. load and list read descriptions with a size bound and through no link, and load trims
 * the document to the recorded length while its identity still agrees.
 */
#include "engine/recovery_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "core/descriptor.hpp"
#include "core/file_creation.hpp"
#include "core/ipc_paths.hpp"
#include "core/line_io.hpp"
#include "core/safe_files.hpp"
#include "core/text.hpp"
#include "session/session.hpp"
#include "core/engine_failure.hpp"

namespace kivo {

namespace RecoveryStore {
namespace {

namespace fs = std::filesystem;

// Counted in code points, not bytes: an id of 64 three-byte characters is 192 bytes and still
// passes.
constexpr std::size_t maxIdCharacters = 64;

// One code point from the front of `text`; 0xFFFFFFFF for an ill-formed sequence.
char32_t takeCodePoint(std::string_view& text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    // The lead byte alone fixes the length: 0xC3 starts with bits 110, so two bytes. Continuation
    // bytes 0x80 to 0xBF and leads from 0xF8 up give 0, an error.
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    // On an error only one byte is dropped, so a caller looping until the text is empty always
    // advances. A lead promising more bytes than remain is refused without reading past the end.
    if (length == 0 || length > text.size()) {
        text.remove_prefix(1);
        return 0xFFFFFFFF;
    }
    // The lead keeps only its payload bits through the mask 0x7F >> length: for two bytes that is
    // 0x1F, so 0xC3 gives 3, and a following 0xA9 adds its low six bits 0x29, making (3 << 6) |
    // 0x29 = 0xE9.
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            text.remove_prefix(1);
            return 0xFFFFFFFF;
        }
        value = (value << 6) | (byte(i) & 0x3F);
    }
    text.remove_prefix(length);
    return value;
}

// Besides ASCII hex digits in either case and the dash, three runs of code points between U+FF10
// and U+FF46 are taken, each counting as one character.
bool isRecoveryIdCharacter(char32_t c) {
    return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F') || c == U'-' ||
           (c >= 0xFF10 && c <= 0xFF19) || (c >= 0xFF21 && c <= 0xFF26) || (c >= 0xFF41 && c <= 0xFF46);
}

bool isValidRecoveryId(std::string_view id) {
    // Empty is refused, so folder() never yields the recovery root itself; the whole-string UTF-8
    // check comes before the per-code-point loop.
    if (id.empty() || !isValidUTF8(id)) return false;
    std::size_t characters = 0;
    while (!id.empty()) {
        // The counter rises before the comparison, so the 65th accepted character already fails.
        if (!isRecoveryIdCharacter(takeCodePoint(id)) || ++characters > maxIdCharacters) return false;
    }
    return true;
}

// A reader sees the old file or the whole new one, never a part; the files are the user's alone.
void writeAtomically(const fs::path& target, std::span<const std::uint8_t> bytes) {
    // 0600 gives only the owner access. With folder creation off, the checkpoint folder must
    // already exist, which prepare() on Files sees to.
    SafeFiles::ReplaceOptions options;
    options.newFileMode = 0600;
    options.followLink = false;
    options.createFolders = false;
    SafeFiles::replaceFile(
        target,
        [&](int fd) {
            try {
                writeAll(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            } catch (const std::system_error& error) {
                throw fs::filesystem_error("Could not write a recovery file", target, error.code());
            }
        },
        options);
}

// Writes all of `bytes` at `offset`.
void writePosition(int fd, std::span<const std::uint8_t> bytes, std::int64_t offset) {
    std::size_t done = 0;
    // pwrite may write less than asked, so the loop resumes at offset + done until every byte is
    // out; an EINTR retries the same slice.
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                                   static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes would loop forever, so it fails too, with EIO when errno gives no
        // cause.
        if (n <= 0) throw std::system_error(errno == 0 ? EIO : errno, std::generic_category());
        done += static_cast<std::size_t>(n);
    }
}

// A description is a few hundred bytes: even the longest path the system opens, escaped at six bytes
// a byte, leaves it far below this.
constexpr off_t maxDescriptionBytes = 64 * 1024;

// A checkpoint's description as a worker wrote it: a file of this user's own with one name, read through
// no link and to a bound, so that whatever else stands in its place (a FIFO, a device, a link to a file
// of any size) neither holds up the list every start of the editor asks for nor fills the memory.
std::string readDescription(const fs::path& path) {
    // The size comes from the open, bounded by maxDescriptionBytes, and the reads below never ask
    // for more, so a file that grows afterwards is read only up to its size at opening.
    const SafeFiles::ReadableFile file = SafeFiles::openUntrusted(path, maxDescriptionBytes);
    const auto failure = [&](int error) {
        return fs::filesystem_error("Could not read a recovery file", path,
                                    std::error_code(error, std::generic_category()));
    };
    if (!file.fd) throw failure(file.error);
    // Sized to the file at opening. A file that has shrunk since ends the loop at the zero read,
    // and the resize below keeps only what arrived.
    std::string text(static_cast<std::size_t>(file.size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        // pread reads at offset done and leaves the descriptor's own position unused.
        const ssize_t n =
            ::pread(file.fd.get(), text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw failure(errno);
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    text.resize(done);
    return text;
}

}  // namespace

// Every checkpoint path is built here, so the id check guards each operation. A valid id holds no
// slash or dot, so the result always sits one level below the root.
fs::path folder(std::string_view recoveryId) {
    if (!isValidRecoveryId(recoveryId)) {
        throw EngineFailure(FailureCode::invalidArgument, "A recoveryId is the id of a session.");
    }
    return IPCPaths::recoveryDirectory() / std::string(recoveryId);
}

void prepare() {
    // Inside the sandbox the folder was made private before the worker was confined, and its mode
    // can no longer be changed.
    FileCreation::makePrivateFolder(IPCPaths::recoveryDirectory());
}

namespace {

// The root comes first, then the id's own folder with owner-only mode. An existing folder is
// accepted as it is, so repeated calls succeed.
fs::path preparedFolder(const std::string& recoveryId) {
    prepare();
    const fs::path directory = folder(recoveryId);
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        throw fs::filesystem_error("Could not create a recovery folder", directory,
                                   std::error_code(errno, std::generic_category()));
    }
    return directory;
}

// Holds only the id. Each operation calls folder() again, so nothing about the folder is kept
// between calls.
class OnDisk final : public Files {
public:
    explicit OnDisk(std::string recoveryId) : recoveryId_(std::move(recoveryId)) {}

    void prepare() override { preparedFolder(recoveryId_); }

    // The inode is read after the replace, so it names the new file; writeWhole records it in the
    // description, and openInPlace compares against it later. A failing lstat yields 0, meaning
    // unknown.
    std::uint64_t replaceBytes(std::span<const std::uint8_t> bytes) override {
        const fs::path pdf = folder(recoveryId_) / "checkpoint.pdf";
        writeAtomically(pdf, bytes);
        struct stat status {};
        return ::lstat(pdf.c_str(), &status) == 0 ? static_cast<std::uint64_t>(status.st_ino) : 0;
    }

    void replaceDescription(std::string_view json) override {
        writeAtomically(folder(recoveryId_) / "meta.json",
                        {reinterpret_cast<const std::uint8_t*>(json.data()), json.size()});
    }

    // Null rather than a throw tells the caller the file is not the one it recorded: it cannot be
    // opened, is not regular, has another inode (replaced since) or another size, such as 5000
    // bytes where 4096 were expected after an interrupted append. O_NOFOLLOW refuses a link at the
    // name.
    std::unique_ptr<InPlace> openInPlace(std::uint64_t file, std::int64_t size) override {
        fs::path pdf = folder(recoveryId_) / "checkpoint.pdf";
        Descriptor opened(::open(pdf.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
        struct stat status {};
        if (!opened || ::fstat(opened.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
            static_cast<std::uint64_t>(status.st_ino) != file || status.st_size != size) {
            return nullptr;
        }
        return std::make_unique<OpenFile>(std::move(opened), std::move(pdf));
    }

    // Delegates to discard, which checks the id again and removes the whole folder.
    void remove() override { discard(recoveryId_); }

private:
    class OpenFile final : public InPlace {
    public:
        OpenFile(Descriptor file, fs::path path) : file_(std::move(file)), path_(std::move(path)) {}

        // fdatasync runs before returning, so the bytes are on disk as InPlace promises; either
        // failure becomes a filesystem_error naming the file.
        void writeAt(std::span<const std::uint8_t> bytes, std::int64_t offset) override {
            try {
                writePosition(file_.get(), bytes, offset);
                if (::fdatasync(file_.get()) != 0) throw std::system_error(errno, std::generic_category());
            } catch (const std::system_error& error) {
                throw fs::filesystem_error("Could not write a recovery file", path_, error.code());
            }
        }

        // Being noexcept, cut reports failure only by its result.
        bool cut(std::int64_t length) noexcept override {
            return ::ftruncate(file_.get(), static_cast<off_t>(length)) == 0;
        }

    private:
        Descriptor file_;
        fs::path path_;
    };

    std::string recoveryId_;
};

}  // namespace

// Nothing touches the disk here; the folder is made only by prepare().
std::unique_ptr<Files> files(std::string recoveryId) {
    return std::make_unique<OnDisk>(std::move(recoveryId));
}

// Bytes go first. A kill between the two steps leaves the old description, whose inode no longer
// matches the new file, so load keeps the new file whole. When the inode is 0, meta's length and
// file stay as the caller gave them.
std::uint64_t writeWhole(Files& files, std::span<const std::uint8_t> bytes, RecoveryMeta meta) {
    const std::uint64_t file = files.replaceBytes(bytes);
    if (file != 0) {
        meta.length = static_cast<std::int64_t>(bytes.size());
        meta.file = file;
    }
    writeDescription(files, std::move(meta));
    return file;
}

void writeDescription(Files& files, RecoveryMeta meta) {
    // Every description write is stamped here, and list() sorts by this stamp.
    meta.updatedAt = timestamp(std::chrono::system_clock::now());
    files.replaceDescription(encodeMeta(meta));
}

void writeCheckpoint(std::span<const std::uint8_t> bytes, RecoveryMeta meta) {
    // This OnDisk lives only for the call. prepare runs first because writeAtomically creates no
    // folders.
    OnDisk disk(meta.recoveryId);
    disk.prepare();
    writeWhole(disk, bytes, std::move(meta));
}

Pending pending(const Session& session) {
    // The bytes handle and fields are taken now, so a writer can finish later from this snapshot
    // without touching the session.
    Pending pending{session.backingBytes(), {}};
    RecoveryMeta& meta = pending.meta;
    meta.recoveryId = session.id();
    meta.sourcePath = session.sourcePath();
    meta.sourceFingerprint = session.sourceFingerprint();
    meta.revision = session.revision();
    meta.pageCount = static_cast<std::int64_t>(session.pages().size());
    meta.dirty = !session.isSaved();
    return pending;
}

Checkpoint load(std::string_view recoveryId) {
    const fs::path directory = folder(recoveryId);
    const fs::path pdf = directory / "checkpoint.pdf";
    std::error_code error;
    // A missing file and one this user cannot read both map to notFound. The error that
    // is_regular_file sets is not examined; its false result is enough.
    if (!fs::is_regular_file(pdf, error) || ::access(pdf.c_str(), R_OK) != 0) {
        throw EngineFailure(FailureCode::notFound, "No recovery checkpoint matches that id.");
    }
    // The description is decoded before the bytes are read, so a bad meta.json fails the load
    // without reading the document.
    Checkpoint checkpoint{nullptr, decodeMeta(readDescription(directory / "meta.json"))};
    const auto inode = [&]() -> std::uint64_t {
        struct stat status {};
        return ::lstat(pdf.c_str(), &status) == 0 ? static_cast<std::uint64_t>(status.st_ino) : 0;
    };
    // The inode is taken before and after the read. Trimming needs both to equal the description's
    // file, so a replace in between leaves the bytes whole.
    const std::uint64_t before = inode();
    checkpoint.bytes = DocumentBytes::read(pdf);
    // Only the length written for this very file counts; bytes past it are an append a kill cut
    // short, or what an undo had yet to cut.
    const std::optional<std::int64_t> length = checkpoint.meta.length;
    // Example: a description with length 1000 and a file of 1500 bytes after a cut-short append
    // gives the first 1000 bytes, copied into their own buffer. A length at or past the count, a
    // negative length, or an inode of 0 keeps every byte read.
    if (length && checkpoint.meta.file == before && before != 0 && inode() == before && *length >= 0 &&
        *length < checkpoint.bytes->count()) {
        checkpoint.bytes = DocumentBytes::copied(std::string_view(
            reinterpret_cast<const char*>(checkpoint.bytes->pointer()), static_cast<std::size_t>(*length)));
    }
    return checkpoint;
}

std::vector<RecoveryInfo> list() noexcept {
    std::vector<RecoveryInfo> infos;
    try {
        std::error_code error;
        // A missing or unreadable root yields an empty list rather than a failure.
        fs::directory_iterator entries(IPCPaths::recoveryDirectory(), error);
        if (error) return {};
        for (const fs::directory_entry& entry : entries) {
            try {
                // Every entry, folder or not, is tried through its meta.json; a plain file at the
                // entry fails the read and is skipped.
                infos.push_back(decodeMeta(readDescription(entry.path() / "meta.json")).info());
            } catch (const std::exception&) {
                // A foreign or half-written entry is left on disk and out of the list.
            }
        }
        // The fixed-width text of timestamp() runs from year down to second, so comparing strings
        // orders by time. stable_sort keeps directory order among equal stamps.
        std::stable_sort(infos.begin(), infos.end(), [](const RecoveryInfo& a, const RecoveryInfo& b) {
            return a.updatedAt > b.updatedAt;
        });
    } catch (const std::exception&) {
        // Listing is best effort: whatever was gathered before a failure is still useful.
    }
    return infos;
}

void discard(std::string_view recoveryId) {
    const fs::path directory = folder(recoveryId);
    std::error_code error;
    // symlink_status does not follow a link at the folder's name, so a dangling link still counts
    // as existing and is removed, while a missing folder returns quietly. remove_all removes a
    // link itself, not its target, and throws when removal fails.
    const auto status = fs::symlink_status(directory, error);
    if (error || !fs::exists(status)) return;
    fs::remove_all(directory);
}

std::string encodeMeta(const RecoveryMeta& meta) {
    // ordered_json keeps keys in insertion order, so the text lists them as written here. Optional
    // fields that meta lacks are left out rather than written as null.
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["recoveryId"] = meta.recoveryId;
    if (meta.sourcePath) json["sourcePath"] = *meta.sourcePath;
    if (meta.sourceFingerprint) json["sourceFingerprint"] = *meta.sourceFingerprint;
    json["revision"] = meta.revision;
    json["pageCount"] = meta.pageCount;
    json["updatedAt"] = meta.updatedAt;
    json["dirty"] = meta.dirty;
    if (meta.length) json["length"] = *meta.length;
    if (meta.file) json["file"] = *meta.file;
    if (meta.savingPath) json["savingPath"] = *meta.savingPath;
    if (meta.savingFingerprint) json["savingFingerprint"] = *meta.savingFingerprint;
    // An indent of -1 gives one line. The replace handler turns invalid UTF-8, say in a path, into
    // U+FFFD instead of throwing, so the description can still be written.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

RecoveryMeta decodeMeta(std::string_view text) {
    // parse throws on malformed text, and get throws where a text key holds a value that is not a
    // string.
    const nlohmann::json json = nlohmann::json::parse(text.begin(), text.end());
    if (!json.is_object()) throw std::runtime_error("The recovery description is not a JSON object.");
    const auto required = [&](const char* key) -> const nlohmann::json& {
        const auto found = json.find(key);
        if (found == json.end())
            throw std::runtime_error(std::string("The recovery description lacks ") + key + ".");
        return *found;
    };
    const auto integer = [&](const char* key) {
        const nlohmann::json& value = required(key);
        if (!value.is_number_integer()) {
            throw std::runtime_error(std::string("The recovery key ") + key + " is not an integer.");
        }
        return value.get<std::int64_t>();
    };
    const auto optionalText = [&](const char* key) -> std::optional<std::string> {
        const auto found = json.find(key);
        // An explicit null reads as absent, like a missing key.
        if (found == json.end() || found->is_null()) return std::nullopt;
        return found->get<std::string>();
    };
    RecoveryMeta meta;
    meta.recoveryId = required("recoveryId").get<std::string>();
    meta.sourcePath = optionalText("sourcePath");
    meta.sourceFingerprint = optionalText("sourceFingerprint");
    meta.revision = integer("revision");
    meta.pageCount = integer("pageCount");
    meta.updatedAt = required("updatedAt").get<std::string>();
    meta.dirty = required("dirty").get<bool>();
    // length and file are optional, and a value of the wrong type is dropped rather than refused.
    // file must parse as an unsigned integer, so a negative value is discarded.
    if (const auto found = json.find("length"); found != json.end() && found->is_number_integer()) {
        meta.length = found->get<std::int64_t>();
    }
    if (const auto found = json.find("file"); found != json.end() && found->is_number_unsigned()) {
        meta.file = found->get<std::uint64_t>();
    }
    meta.savingPath = optionalText("savingPath");
    meta.savingFingerprint = optionalText("savingFingerprint");
    return meta;
}

std::string timestamp(std::chrono::system_clock::time_point time) {
    // Whole seconds; gmtime_r converts to UTC into the caller's own struct.
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[32];
    // The output is 20 characters, within the 32-byte buffer; strftime returns 0 when the text
    // does not fit, which gives an empty string.
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(text, length);
}

}  // namespace RecoveryStore
}  // namespace kivo
