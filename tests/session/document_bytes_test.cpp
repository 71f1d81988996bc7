/*
 * Tests the byte buffers that documents are loaded from and saved into, along with the UTF-16
 * decoder, file fingerprints and the PDFium user counter. DocumentBytes::read is run against
 * empty, regular, missing, directory and FIFO paths. The DocumentBytesWriting fixture points
 * TMPDIR at a private directory and registers a PDFium user, so snapshot files made by writing,
 * appending and rewrittenFrom appear only there. There /proc/self/maps and /proc/self/smaps can
 * count their mappings and resident pages. Each test that loads or saves a PDFium document holds
 * PdfiumRuntime::lock() while any document is alive.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "session/document_bytes.hpp"
#include "session/fingerprint.hpp"
#include "session/pdfium_runtime.hpp"
#include "session/wide_string.hpp"
#include "core/descriptor.hpp"
#include "core/engine_failure.hpp"
#include "test_pdfs.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;

// Each case pairs UTF-16 code units with the UTF-8 they must decode to. Decoding stops at the
// first zero unit, and a valid surrogate pair joins into one four-byte sequence. Every unpaired
// surrogate becomes the same three-byte sequence, including one cut off at the end and each half
// of a reversed pair, while the units around it decode as usual.
TEST(WideStringDecode, Cases) {
    struct Case {
        const char* name;
        std::vector<uint16_t> units;
        std::string expected;
    };
    const Case cases[] = {
        {"empty buffer", {}, ""},
        {"only the terminator", {0}, ""},
        {"cut at the first zero", {'H', 'i', 0, 'x', 'y'}, "Hi"},
        {"no terminator", {'O', 'k'}, "Ok"},
        {"two- and three-byte forms", {0x00E9, 0x20AC}, "\xC3\xA9\xE2\x82\xAC"},
        {"surrogate pair", {0xD83D, 0xDE00, 0}, "\xF0\x9F\x98\x80"},
        {"lone high surrogate",
         {'a', 0xD83D, 'b'},
         "a\xEF\xBF\xBD"
         "b"},
        {"lone low surrogate", {0xDE00}, "\xEF\xBF\xBD"},
        {"high surrogate at the end", {'a', 0xD83D}, "a\xEF\xBF\xBD"},
        {"reversed pair", {0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    // The case name is streamed into the failure message, so a failing row names itself.
    for (const Case& c : cases) EXPECT_EQ(WideString::decode(c.units), c.expected) << c.name;
}

// fingerprint gives a 64-character hex digest of a file's bytes, or nullopt for a path that does
// not exist; the two fixed digests pin the empty file and "abc" to known values.
TEST(Fingerprint, Files) {
    testing::TempDir dir;
    testing::writeFile(dir.path() / "empty", "");
    testing::writeFile(dir.path() / "abc", "abc");
    EXPECT_EQ(RecoveryStore::fingerprint(dir.path() / "empty"),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(RecoveryStore::fingerprint(dir.path() / "abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(RecoveryStore::fingerprint(dir.path() / "missing"), std::nullopt);
    // Larger than one read chunk, so the digest spans several reads.
    const std::string big(3 * 1'048'576 + 17, 'x');
    testing::writeFile(dir.path() / "big", big);
    const auto digest = RecoveryStore::fingerprint(dir.path() / "big");
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(digest->size(), 64u);
    EXPECT_NE(digest, RecoveryStore::fingerprint(dir.path() / "abc"));
    // Bytes already read digest as their file does: an opened document is not read a second time.
    for (const std::string name : {"empty", "abc", "big"}) {
        const std::string contents = testing::readFile(dir.path() / name);
        const auto* data = reinterpret_cast<const std::uint8_t*>(contents.data());
        EXPECT_EQ(RecoveryStore::fingerprint(std::span(data, contents.size())),
                  RecoveryStore::fingerprint(dir.path() / name))
            << name;
    }
}

TEST(DocumentBytesRead, Files) {
    testing::TempDir dir;
    testing::writeFile(dir.path() / "empty.pdf", "");
    testing::writeFile(dir.path() / "doc.pdf", testing::makePdf());
    fs::create_directory(dir.path() / "folder");

    // An empty file yields the shared DocumentBytes::empty() instance itself, with zero count and
    // zero mapped length but still a non-null pointer.
    const auto empty = DocumentBytes::read(dir.path() / "empty.pdf");
    EXPECT_EQ(empty, DocumentBytes::empty());
    EXPECT_EQ(empty->count(), 0);
    EXPECT_EQ(empty->mappedLength(), 0);
    EXPECT_NE(empty->pointer(), nullptr);

    const auto bytes = DocumentBytes::read(dir.path() / "doc.pdf");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes->data().data()), bytes->data().size()),
              testing::makePdf());
    // A regular file is mapped over its whole length.
    EXPECT_EQ(bytes->mappedLength(), bytes->count());

    // A FIFO would block the open for good, and with it the whole worker.
    ASSERT_EQ(::mkfifo((dir.path() / "pipe.pdf").c_str(), 0600), 0);
    // Each failure must throw EngineFailure with FailureCode::file. A missing path gets a generic
    // message, while a directory or FIFO gets one naming the path's last component. The FIFO row
    // only finishes if read rejects it without blocking in open.
    const std::pair<const char*, std::string> failures[] = {
        {"missing.pdf", "The file could not be read."},
        {"folder", "Only regular files can be read as documents, and folder is not one. Nothing changed."},
        {"pipe.pdf",
         "Only regular files can be read as documents, and pipe.pdf is not one. Nothing changed."},
    };
    for (const auto& [name, message] : failures) {
        try {
            DocumentBytes::read(dir.path() / name);
            // Reached only when read returned instead of throwing.
            ADD_FAILURE() << name;
        } catch (const EngineFailure& failure) {
            EXPECT_EQ(failure, EngineFailure(FailureCode::file, message)) << name;
        }
    }
}

// SetUp saves TMPDIR and points it at dir_, so snapshot files are made where the tests can look
// for them. TearDown restores the old value, or unsets TMPDIR if it was absent or empty. addUser
// and removeUser bracket every test.
class DocumentBytesWriting : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
        setenv("TMPDIR", dir_.path().c_str(), 1);
        PdfiumRuntime::addUser();
    }
    void TearDown() override {
        PdfiumRuntime::removeUser();
        if (previous_.empty()) unsetenv("TMPDIR");
        else setenv("TMPDIR", previous_.c_str(), 1);
    }
    // rfind with position 0 tests for the prefix, so only names beginning "kivo-snap-" count.
    bool snapshotFilesLeft() const {
        for (const auto& entry : fs::directory_iterator(dir_.path()))
            if (entry.path().filename().string().rfind("kivo-snap-", 0) == 0) return true;
        return false;
    }
    testing::TempDir dir_;
    std::string previous_;
};

// The snapshot must still reload as both pages after its document is destroyed, even though page 0
// was deleted after it was taken. No snapshot file may be listed in dir_ while the snapshot is
// still held.
TEST_F(DocumentBytesWriting, SnapshotOutlivesDocumentAndLeavesNoFile) {
    std::lock_guard lock(PdfiumRuntime::lock());
    auto source = std::make_shared<std::string>(testing::makePdf({{612, 792, "One"}, {612, 792, "Two"}}));
    DocumentBytes::Shared snapshot;
    {
        auto document = pdfium::Document::load(testing::bytesOf(*source), source, nullptr);
        ASSERT_TRUE(document);
        snapshot = DocumentBytes::writing(document.get());
        pdfium::FPDFPage_Delete(document.get(), 0);  // later changes do not reach the snapshot
    }
    EXPECT_FALSE(snapshotFilesLeft());
    ASSERT_GT(snapshot->count(), 0);
    auto reloaded = pdfium::Document::load(snapshot->data(), snapshot, nullptr);
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(pdfium::FPDF_GetPageCount(reloaded.get()), 2);
}

// A snapshot's view goes with the last holder of it, and the file behind it with the view.
TEST_F(DocumentBytesWriting, AReleasedLongSnapshotIsUnmapped) {
    // Counts the /proc/self/maps lines whose path contains dir_/kivo-snap-, which are the live
    // mappings of snapshot files.
    const auto viewsOfSnapshots = [&] {
        std::ifstream maps("/proc/self/maps");
        int views = 0;
        for (std::string line; std::getline(maps, line);)
            if (line.find((dir_.path() / "kivo-snap-").string()) != std::string::npos) ++views;
        return views;
    };
    if (!fs::exists(fs::path(KIVO_CORPUS_DIR) / "geotopo.pdf")) GTEST_SKIP() << "sample folder absent";
    {
        std::lock_guard lock(PdfiumRuntime::lock());
        const DocumentBytes::Shared long_ = DocumentBytes::read(fs::path(KIVO_CORPUS_DIR) / "geotopo.pdf");
        auto document = pdfium::Document::load(long_->data(), long_, nullptr);
        ASSERT_TRUE(document);
        const DocumentBytes::Shared snapshot = DocumentBytes::writing(document.get());
        // 1 << 20 is 1,048,576 bytes, so this snapshot is large rather than a few pages.
        ASSERT_GE(snapshot->count(), 1 << 20);
        ASSERT_EQ(viewsOfSnapshots(), 1);
    }
    // With the snapshot, document and read bytes gone at the block's end, no snapshot mapping may
    // remain.
    EXPECT_EQ(viewsOfSnapshots(), 0);
}

// Kilobytes of the mappings over `bytes` this process has in memory.
std::int64_t residentKilobytes(std::span<const uint8_t> bytes) {
    std::ifstream smaps("/proc/self/smaps");
    const auto start = reinterpret_cast<std::uintptr_t>(bytes.data());
    const std::uintptr_t end = start + bytes.size();
    bool inside = false;
    std::int64_t total = 0;
    for (std::string line; std::getline(smaps, line);) {
        std::uintptr_t from = 0, to = 0;
        // Only header lines yield two hex conversions. A field line such as "AnonHugePages:" stops
        // after at most one, so it falls through to the Rss check.
        if (std::sscanf(line.c_str(), "%lx-%lx ", &from, &to) == 2) {
            inside = from < end && start < to;
        } else if (inside && line.rfind("Rss:", 0) == 0) {
            // atoll skips the spaces after "Rss:" and stops at the " kB" unit.
            total += std::atoll(line.c_str() + 4);
        }
    }
    return total;
}

// Letting go of the pages of bytes mapped from a file keeps every byte readable as it was; bytes in
// anonymous memory, whose pages are their only copy, keep them.
TEST_F(DocumentBytesWriting, ReleasingResidentPagesKeepsEveryByte) {
    const fs::path sample = fs::path(KIVO_CORPUS_DIR) / "geotopo.pdf";
    if (!fs::exists(sample)) GTEST_SKIP() << "sample folder absent";
    std::lock_guard lock(PdfiumRuntime::lock());
    const DocumentBytes::Shared read = DocumentBytes::read(sample);
    auto document = pdfium::Document::load(read->data(), read, nullptr);
    ASSERT_TRUE(document);
    // fromFile marks bytes mapped from a file, whose dropped pages can be read back from it. The
    // in-memory copy has no file behind it.
    const struct Case {
        const char* name;
        DocumentBytes::Shared bytes;
        bool fromFile;
    } cases[] = {
        {"a file read", read, true},
        {"a whole save", DocumentBytes::writing(document.get()), true},
        {"an append", DocumentBytes::appending(document.get(), *read), true},
        {"a copy in memory", DocumentBytes::copied(std::string(testing::makePdf())), false},
    };
    for (const Case& c : cases) {
        const std::span<const uint8_t> data = c.bytes->data();
        // Copying the bytes reads every page of them.
        const std::string before(reinterpret_cast<const char*>(data.data()), data.size());
        // Integer division rounds down, so 5,000 bytes require at least 4 KB resident.
        const std::int64_t wholeKilobytes = static_cast<std::int64_t>(data.size()) / 1024;
        ASSERT_GE(residentKilobytes(data), wholeKilobytes) << c.name;
        c.bytes->releaseResident();
        if (c.fromFile) {
            // Measured before the comparison below faults the pages back in.
            EXPECT_LE(residentKilobytes(data), 8) << c.name;
        } else {
            EXPECT_GE(residentKilobytes(data), wholeKilobytes) << c.name;
        }
        // Reading every byte after the release must give the same content as before it.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data()), data.size()), before) << c.name;
    }
}

// An append maps the pages it starts with from the bytes below instead of writing them again. Read
// back it must be exactly what the plain incremental save writes, whether the bytes below are what
// the document was loaded from or differ from them somewhere.
TEST_F(DocumentBytesWriting, AnAppendReadsAsThePlainSaveAndWritesOnlyWhatIsNew) {
    const fs::path original = fs::path(KIVO_CORPUS_DIR) / "geotopo.pdf";
    if (!fs::exists(original)) GTEST_SKIP() << "sample folder absent";
    const DocumentBytes::Shared loaded = DocumentBytes::read(original);
    std::string altered(reinterpret_cast<const char*>(loaded->pointer()),
                        static_cast<size_t>(loaded->count()));
    // XOR with 0x20 flips one bit of the middle byte, so the altered file has the same length but
    // differs from loaded at one offset.
    altered[altered.size() / 2] ^= 0x20;
    testing::writeFile(dir_.path() / "altered.pdf", altered);
    // Sums end minus start over every snapshot-file mapping. This is how many bytes appends hold
    // in their own files rather than in the bytes below.
    const auto snapshotBytesMapped = [&] {
        std::ifstream maps("/proc/self/maps");
        std::int64_t mapped = 0;
        for (std::string line; std::getline(maps, line);) {
            if (line.find((dir_.path() / "kivo-snap-").string()) == std::string::npos) continue;
            const auto dash = line.find('-');
            mapped += static_cast<std::int64_t>(std::stoull(line.substr(dash + 1), nullptr, 16) -
                                                std::stoull(line.substr(0, dash), nullptr, 16));
        }
        return mapped;
    };
    struct Case {
        const char* name;
        DocumentBytes::Shared below;
        bool shares;
    };
    // shares is true only when below is byte-for-byte what the document was loaded from.
    const Case cases[] = {
        {"below is what the document was loaded from", loaded, true},
        {"below differs from it in the middle", DocumentBytes::read(dir_.path() / "altered.pdf"), false},
    };
    std::lock_guard lock(PdfiumRuntime::lock());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto document = pdfium::Document::load(loaded->data(), loaded, nullptr);
        ASSERT_TRUE(document);
        // Deleting page 3 gives the incremental save something new to write.
        pdfium::FPDFPage_Delete(document.get(), 3);
        const fs::path plain = dir_.path() / "plain.pdf";
        {
            // The Descriptor closes at the block's end, so the plain save is complete on disk
            // before it is read back.
            const Descriptor file(::open(plain.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
            ASSERT_TRUE(pdfium::saveToDescriptor(document.get(), file.get(), pdfium::SaveKind::appended));
        }
        const DocumentBytes::Shared oracle = DocumentBytes::read(plain);
        // An incremental save keeps the loaded bytes and adds after them, so it must be longer.
        ASSERT_GT(oracle->count(), loaded->count());

        const DocumentBytes::Shared appended = DocumentBytes::appending(document.get(), *c.below);
        ASSERT_EQ(appended->count(), oracle->count());
        EXPECT_EQ(std::memcmp(appended->pointer(), oracle->pointer(), static_cast<size_t>(oracle->count())),
                  0);
        auto again = pdfium::Document::load(appended->data(), appended, nullptr);
        ASSERT_TRUE(again);
        EXPECT_EQ(pdfium::FPDF_GetPageCount(again.get()), pdfium::FPDF_GetPageCount(document.get()));
        if (c.shares) {
            // When below is shared, the snapshot files hold less than a quarter of the loaded
            // length, because the kept start is mapped from below.
            EXPECT_LT(snapshotBytesMapped(), loaded->count() / 4);
            // A second state on the same pages: what both map from one file is taken as equal
            // unread, and the comparison must still answer as one that reads every byte.
            pdfium::FPDFPage_Delete(document.get(), 0);
            const DocumentBytes::Shared other = DocumentBytes::appending(document.get(), *c.below);
            const std::int64_t both = std::min(other->count(), appended->count());
            // The lengths are zero, the last 4096-byte boundary at or below the loaded length
            // (10,000 gives 8,192), exactly the loaded length, one byte past it, and the shorter
            // of the two totals.
            for (const std::int64_t length : {std::int64_t{0}, loaded->count() / 4096 * 4096, loaded->count(),
                                              loaded->count() + 1, both}) {
                EXPECT_EQ(
                    appended->startsLike(*other, length),
                    std::memcmp(appended->pointer(), other->pointer(), static_cast<size_t>(length)) == 0)
                    << length;
            }
        } else {
            // Without sharing, the snapshot files must hold at least the whole save.
            EXPECT_GE(snapshotBytesMapped(), oracle->count());
        }
    }
}

// Bytes whose end is rewritten keep sharing the pages before it, and must read exactly as the kept bytes
// copied with the new end after them: below a file read, an append and bytes in memory, ends shorter and
// longer than a page, put in place of the last few bytes or of most of them.
TEST_F(DocumentBytesWriting, ARewrittenEndReadsAsTheKeptBytesFollowedByIt) {
    if (!fs::exists(fs::path(KIVO_CORPUS_DIR) / "geotopo.pdf")) GTEST_SKIP() << "sample folder absent";
    const DocumentBytes::Shared read = DocumentBytes::read(fs::path(KIVO_CORPUS_DIR) / "geotopo.pdf");
    std::lock_guard lock(PdfiumRuntime::lock());
    auto edited = pdfium::Document::load(read->data(), read, nullptr);
    ASSERT_TRUE(edited);
    pdfium::FPDFPage_Delete(edited.get(), 0);
    const DocumentBytes::Shared appended = DocumentBytes::appending(edited.get(), *read);
    const DocumentBytes::Shared inMemory = DocumentBytes::copied(std::string(testing::makePdf()));
    const auto text = [](const DocumentBytes& bytes, int64_t length) {
        return std::string(reinterpret_cast<const char*>(bytes.pointer()), static_cast<size_t>(length));
    };
    for (const DocumentBytes::Shared& below : {read, appended, inMemory}) {
        // kept is either 30 bytes short of the end or a third of the whole.
        for (const int64_t kept : {below->count() - 30, below->count() / 3}) {
            // The ends are 7 bytes, or 5,000 bytes plus the same 7-byte trailer for 5,007.
            for (const std::string& end : {std::string("\n%%EOF\n"), std::string(5000, 'u') + "\n%%EOF\n"}) {
                SCOPED_TRACE(std::to_string(kept) + " of " + std::to_string(below->count()) +
                             " bytes kept, " + std::to_string(end.size()) + " after them");
                // rewrittenFrom keeps the first kept bytes of below and puts end after them.
                const DocumentBytes::Shared on = DocumentBytes::rewrittenFrom(*below, kept, end);
                EXPECT_EQ(text(*on, on->count()), text(*below, kept) + end);
                // The result keeps below's layering, so an append stays an append over the same
                // base length.
                EXPECT_EQ(on->layers().appended, below->layers().appended);
                EXPECT_EQ(on->layers().baseLength, below->layers().baseLength);
            }
        }
    }
}

TEST_F(DocumentBytesWriting, FailureAfterCreationLeavesNoFile) {
    std::lock_guard lock(PdfiumRuntime::lock());
    // A document handle of 0 makes PDFium refuse to save.
    try {
        // writing must throw exportFailed, and the check below proves it removed the snapshot file
        // it had already made.
        DocumentBytes::writing(pdfium::FPDF_DOCUMENT{});
        ADD_FAILURE() << "saving no document should fail";
    } catch (const EngineFailure& failure) {
        EXPECT_EQ(failure, EngineFailure(FailureCode::exportFailed, "PDFium could not write the file."));
    }
    EXPECT_FALSE(snapshotFilesLeft());
}

TEST(PdfiumRuntimeUsers, CountsEngines) {
    // Counting from zero relies on every fixture pairing addUser with removeUser, so no user is
    // left over from another test.
    EXPECT_EQ(PdfiumRuntime::users(), 0);
    PdfiumRuntime::addUser();
    PdfiumRuntime::addUser();
    EXPECT_EQ(PdfiumRuntime::users(), 2);
    PdfiumRuntime::removeUser();
    PdfiumRuntime::removeUser();
    EXPECT_EQ(PdfiumRuntime::users(), 0);
    PdfiumRuntime::removeUser();  // never below zero
    EXPECT_EQ(PdfiumRuntime::users(), 0);
}

}  // namespace
}  // namespace kivo
