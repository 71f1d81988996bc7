/*
 * Runs the recovery store against a temporary support folder: a checkpoint written, loaded and
 * discarded, ids refused before anything reaches the disk, the recovery root listed newest first,
 * and the metadata's JSON and timestamp forms. Each test gets its own empty folder through the
 * environment variable set in SetUp, so no test sees another's checkpoints.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>

#include "core/ipc_paths.hpp"
#include "engine/recovery_store.hpp"
#include "core/engine_failure.hpp"
#include "test_pdfs.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;

// Points the support folder at a fresh temporary folder for one test.
class RecoveryStoreTest : public ::testing::Test {
protected:
    // The third argument 1 overwrites any value already set, so IPCPaths resolves the recovery
    // root inside this test's folder.
    void SetUp() override { ::setenv(IPCPaths::supportDirectoryVariable, dir.path().c_str(), 1); }
    void TearDown() override { ::unsetenv(IPCPaths::supportDirectoryVariable); }

    static std::span<const std::uint8_t> bytes(const std::string& text) {
        return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
    }

    // A dirty checkpoint of three pages with an empty updatedAt. The write fills that field in,
    // which the load below confirms by finding 20 characters ending in Z.
    static RecoveryMeta meta(const std::string& id, std::int64_t revision = 2) {
        return RecoveryMeta{id, "/tmp/a.pdf", "abc", revision, 3, "", true};
    }

    testing::TempDir dir;
};

TEST_F(RecoveryStoreTest, WriteLoadAndDiscard) {
    const std::string id = "0A1B2C3D-0000-4000-8000-00000000ABCD";
    RecoveryStore::writeCheckpoint(bytes("%PDF-1.4 body"), meta(id));

    struct stat root {};
    ASSERT_EQ(::stat(IPCPaths::recoveryDirectory().c_str(), &root), 0);
    // Only the owner may read, write or enter the recovery root: mode 0700, once the file-type
    // bits are masked off.
    EXPECT_EQ(root.st_mode & 0777, 0700u);

    const auto checkpoint = RecoveryStore::load(id);
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(checkpoint.bytes->pointer()), checkpoint.bytes->count()),
        "%PDF-1.4 body");
    EXPECT_EQ(checkpoint.meta.recoveryId, id);
    EXPECT_EQ(checkpoint.meta.sourceFingerprint, "abc");
    EXPECT_EQ(checkpoint.meta.revision, 2);
    // Twenty characters fit a second-precision UTC stamp such as 1970-01-02T00:01:01Z, the form
    // the timestamp check at the end expects.
    EXPECT_EQ(checkpoint.meta.updatedAt.size(), 20u);
    EXPECT_EQ(checkpoint.meta.updatedAt.back(), 'Z');

    // No temporary files are left beside the two real ones.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(RecoveryStore::folder(id))) ++files;
    EXPECT_EQ(files, 2u);

    RecoveryStore::discard(id);
    EXPECT_FALSE(fs::exists(RecoveryStore::folder(id)));
    EXPECT_NO_THROW(RecoveryStore::discard(id));  // already gone
    // Loading a missing id fails with notFound and a fixed sentence, compared whole through
    // EngineFailure's equality.
    try {
        RecoveryStore::load(id);
        FAIL() << "loaded a discarded checkpoint";
    } catch (const EngineFailure& failure) {
        EXPECT_EQ(failure, EngineFailure(FailureCode::notFound, "No recovery checkpoint matches that id."));
    }
}

TEST_F(RecoveryStoreTest, RefusesIdsThatAreNotSessionIds) {
    // Each id fails a different way: empty, a path separator, a parent-folder name, a dot, a
    // space, one character over 64, a letter past f, and a fullwidth apostrophe.
    const std::string badIds[] = {"",     "ab/cd",       "..", "ab.cd", "ab cd", std::string(65, 'a'),
                                  "abcg", "\xEF\xBC\x87" /* fullwidth apostrophe */};
    for (const std::string& id : badIds) {
        try {
            RecoveryStore::folder(id);
            ADD_FAILURE() << "accepted '" << id << "'";
        } catch (const EngineFailure& failure) {
            EXPECT_EQ(failure,
                      EngineFailure(FailureCode::invalidArgument, "A recoveryId is the id of a session."))
                << id;
        }
        EXPECT_THROW(RecoveryStore::discard(id), EngineFailure) << id;
    }
    // None of the refused calls created the recovery root, so the check happens before any folder
    // is made.
    EXPECT_FALSE(fs::exists(IPCPaths::recoveryDirectory()));
    EXPECT_NO_THROW(RecoveryStore::folder(std::string(64, 'F')));
    EXPECT_NO_THROW(RecoveryStore::folder("\xEF\xBC\x91\xEF\xBD\x86-0"));  // fullwidth "1", "f"
}

TEST_F(RecoveryStoreTest, ListsNewestFirstAndSkipsUnreadableEntries) {
    EXPECT_TRUE(RecoveryStore::list().empty());  // no recovery root at all

    RecoveryStore::prepare();
    const fs::path root = IPCPaths::recoveryDirectory();
    const auto put = [&](const std::string& folder, const std::string& json) {
        fs::create_directories(root / folder);
        testing::writeFile(root / folder / "meta.json", json);
    };
    const auto metaJSON = [](const std::string& id, const std::string& at) {
        RecoveryMeta m{id, std::nullopt, std::nullopt, 4, 1, at, false};
        return RecoveryStore::encodeMeta(m);
    };
    // The folders are written out of date order, so the listing's order must come from updatedAt
    // and not from names or creation order.
    put("AAAA", metaJSON("AAAA", "2026-01-01T10:00:00Z"));
    put("BBBB", metaJSON("BBBB", "2026-03-01T10:00:00Z"));
    put("CCCC", metaJSON("CCCC", "2026-02-01T10:00:00Z"));
    // DDDD is not JSON, EEEE has no pageCount, and FFFF has a fractional revision and an updatedAt
    // that is no timestamp. None of these is listed, and neither is the empty folder or the stray
    // file.
    put("DDDD", "not json");
    put("EEEE", R"({"recoveryId":"EEEE","revision":1,"updatedAt":"2026-04-01T00:00:00Z","dirty":true})");
    put("FFFF", R"({"recoveryId":"FFFF","revision":1.5,"pageCount":1,"updatedAt":"x","dirty":true})");
    fs::create_directories(root / "empty-folder");
    testing::writeFile(root / "stray-file", "x");

    const auto infos = RecoveryStore::list();
    ASSERT_EQ(infos.size(), 3u);
    EXPECT_EQ(infos[0].recoveryId, "BBBB");
    EXPECT_EQ(infos[1].recoveryId, "CCCC");
    EXPECT_EQ(infos[2].recoveryId, "AAAA");
    EXPECT_EQ(infos[0].revision, 4);
    // metaJSON wrote no sourcePath, and the listing keeps it absent rather than empty.
    EXPECT_FALSE(infos[0].sourcePath.has_value());
    EXPECT_TRUE(fs::exists(root / "DDDD"));  // unreadable entries stay on disk
}

TEST_F(RecoveryStoreTest, MetaRoundTripsAndIgnoresUnknownKeys) {
    const RecoveryMeta original{"ABC", "/a b/ü.pdf", "f00", 7, 12, "2026-12-08T20:15:00Z", true};
    const std::string json = RecoveryStore::encodeMeta(original);
    EXPECT_EQ(json.find('\n'), std::string::npos);
    EXPECT_EQ(RecoveryStore::decodeMeta(json), original);
    RecoveryMeta saving = original;
    saving.savingPath = "/a b/saved.pdf";
    saving.savingFingerprint = "b0a";
    EXPECT_EQ(RecoveryStore::decodeMeta(RecoveryStore::encodeMeta(saving)), saving);

    const RecoveryMeta decoded = RecoveryStore::decodeMeta(
        R"({"recoveryId":"A","revision":1,"pageCount":2,"updatedAt":"t","dirty":false,"extra":[1]})");
    EXPECT_EQ(decoded.pageCount, 2);
    EXPECT_FALSE(decoded.sourcePath.has_value());

    // 86400 + 61 seconds after the epoch is one day, one minute and one second:
    // 1970-01-02T00:01:01Z.
    EXPECT_EQ(
        RecoveryStore::timestamp(std::chrono::system_clock::time_point(std::chrono::seconds(86400 + 61))),
        "1970-01-02T00:01:01Z");
}

}  // namespace
}  // namespace kivo
