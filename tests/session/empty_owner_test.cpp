#include "session/empty_owner.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "outside_readers.hpp"
#include "session/pdf_objects.hpp"
#include "session/standard_security.hpp"
#include "test_pdfs.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;

// `bytes` with the hexadecimal string after `key` cut to `keep` bytes, spaces filling the rest of its length.
std::string cutEntry(std::string bytes, const std::string& key, size_t keep) {
    const size_t start = bytes.find(key + " <") + key.size() + 2;
    const size_t end = bytes.find('>', start);
    bytes.replace(start + 2 * keep, end + 1 - start - 2 * keep, std::string(end - start - 2 * keep, ' '));
    bytes.insert(start + 2 * keep, ">");
    return bytes;
}

// What PDFium is given of an AES-256 file whose owner password is empty differs from the file in its user
// entries alone, at the same length, and they open the same key with the empty password as the user's:
// every stream decrypts as the file's. Any other file, and one whose entries are damaged or cut off,
// is not given otherwise.
TEST(EmptyOwner, OnlyTheUserEntriesChangeAndTheKeyStays) {
    if (!testing::haveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    testing::TempDir dir;
    const fs::path plain = dir.path() / "plain.pdf";
    testing::writeFile(plain, testing::makePdf());
    const auto made = [&](const std::string& how) {
        const fs::path encrypted = dir.path() / "encrypted.pdf";
        const testing::ToolRun run =
            testing::runTool("qpdf --object-streams=disable --compress-streams=n --encrypt " + how + " -- '" +
                                 plain.string() + "'",
                             encrypted);
        EXPECT_EQ(run.status, 0) << run.output;
        return testing::readFile(encrypted);
    };
    const std::string file = made("USER '' 256 --allow-insecure");
    const std::optional<EmptyOwner::Readable> readable = EmptyOwner::readable(testing::bytesOf(file));
    ASSERT_TRUE(readable);
    ASSERT_EQ(readable->bytes.size(), file.size());
    EXPECT_NE(readable->bytes, file);
    const size_t user = file.find(readable->held.user.atom), userKey = file.find(readable->held.userKey.atom);
    ASSERT_NE(user, std::string::npos);
    ASSERT_NE(userKey, std::string::npos);
    for (size_t at = 0; at < file.size(); ++at) {
        if (file[at] == readable->bytes[at]) continue;
        EXPECT_TRUE((at >= user && at < user + readable->held.user.atom.size()) ||
                    (at >= userKey && at < userKey + readable->held.userKey.atom.size()))
            << "byte " << at;
    }

    const std::optional<PdfObjects::File> held = PdfObjects::File::index(testing::bytesOf(file));
    const std::optional<PdfObjects::File> given = PdfObjects::File::index(testing::bytesOf(readable->bytes));
    ASSERT_TRUE(held && given);
    const std::optional<StandardSecurity> ofHeld = StandardSecurity::of(*held, "");
    const std::optional<StandardSecurity> ofGiven = StandardSecurity::of(*given, "");
    ASSERT_TRUE(ofHeld && ofGiven);
    bool page = false;
    for (const auto& [number, offset] : held->offsets()) {
        const std::optional<std::string_view> data = held->streamData(number);
        if (!data) continue;
        const std::optional<std::string> plainData = ofHeld->decryptedStream(number, *data);
        EXPECT_EQ(ofGiven->decryptedStream(number, *data), plainData);
        page = page || (plainData && plainData->find("(Hello PDF) Tj") != std::string::npos);
    }
    EXPECT_TRUE(page) << "the page's words decrypt";
    const std::optional<PdfObjects::Value> dictionary =
        given->resolvedDictionary(given->trailer().find("Encrypt"));
    ASSERT_TRUE(dictionary);
    EXPECT_FALSE(StandardSecurity::keyOfEmptyOwner(*dictionary))
        << "the empty password opens it as the user's";

    const struct {
        const char* name;
        std::string bytes;
    } others[] = {
        {"both passwords", made("USER OWNER 256")},
        {"AES-128", made("USER '' 128 --use-aes=y")},
        {"not encrypted", testing::readFile(plain)},
        {"/U cut short", cutEntry(file, "/U", 40)},
        {"/UE cut short", cutEntry(file, "/UE", 16)},
        {"the dictionary cut off", file.substr(0, file.find("/UE"))},
    };
    for (const auto& other : others) {
        SCOPED_TRACE(other.name);
        EXPECT_FALSE(EmptyOwner::readable(testing::bytesOf(other.bytes)));
    }
}

}  // namespace
}  // namespace kivo
