#include "session/standard_security.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "outside_readers.hpp"
#include "session/pdf_objects.hpp"
#include "test_pdfs.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;

// The number and data of the first stream whose data, decrypted, hold `words`; the data as the file keeps
// them.
struct FoundStream {
    uint32_t object = 0;
    std::string kept;
    std::string plain;
};

std::optional<FoundStream> streamHolding(const PdfObjects::File& file, const StandardSecurity& security,
                                         const std::string& words) {
    for (const auto& [number, offset] : file.offsets()) {
        const std::optional<std::string_view> data = file.streamData(number);
        if (!data) continue;
        const std::optional<std::string> plain = security.decryptedStream(number, *data);
        if (plain && plain->find(words) != std::string::npos)
            return FoundStream{number, std::string(*data), *plain};
    }
    return std::nullopt;
}

// Files another tool encrypted are the known answers: the key found from either password decrypts what
// that tool encrypted, and what this handler encrypts decrypts again (byte for byte the tool's own
// where the method has no random start).
TEST(StandardSecurity, FindsTheKeyOfEveryHandlerAnotherToolWrote) {
    if (!testing::haveTool("qpdf")) GTEST_SKIP() << "needs qpdf";
    const struct {
        const char* name;
        const char* encryption;
        bool random;     // AES starts each string and stream with a random vector
        bool perObject;  // the older handlers mix each object's number into its key
    } rows[] = {
        {"RC4 of 40 bits", "40", false, true},
        {"RC4 of 128 bits", "128 --use-aes=n", false, true},
        {"AES of 128 bits", "128 --use-aes=y", true, true},
        {"AES of 256 bits", "256", true, false},
    };
    testing::TempDir dir;
    const fs::path plain = dir.path() / "plain.pdf";
    testing::writeFile(plain, testing::makePdf());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path encrypted = dir.path() / "encrypted.pdf";
        const testing::ToolRun made = testing::runTool(
            "qpdf --allow-weak-crypto --object-streams=disable --compress-streams=n --encrypt user-pw "
            "owner-pw " +
                std::string(row.encryption) + " -- '" + plain.string() + "'",
            encrypted);
        ASSERT_EQ(made.status, 0) << made.output;
        const std::string bytes = testing::readFile(encrypted);
        const std::optional<PdfObjects::File> file = PdfObjects::File::index(testing::bytesOf(bytes));
        ASSERT_TRUE(file);

        EXPECT_FALSE(StandardSecurity::of(*file, "wrong")) << "a wrong password finds no key";
        for (const char* password : {"user-pw", "owner-pw"}) {
            SCOPED_TRACE(password);
            const std::optional<StandardSecurity> security = StandardSecurity::of(*file, password);
            ASSERT_TRUE(security);
            const std::optional<FoundStream> content = streamHolding(*file, *security, "(Hello PDF) Tj");
            ASSERT_TRUE(content) << "the page's words decrypt";
            const std::string again = security->encryptedStream(content->object, content->plain);
            EXPECT_EQ(security->decryptedStream(content->object, again), content->plain);
            if (!row.random) {
                EXPECT_EQ(again, content->kept);
            }
            // Under another object's key the data do not read as the page.
            const std::optional<std::string> elsewhere =
                security->decryptedStream(content->object + 1, content->kept);
            EXPECT_EQ(!elsewhere || *elsewhere != content->plain, row.perObject);
        }
    }
    const std::string unencrypted = testing::readFile(plain);
    const std::optional<PdfObjects::File> file = PdfObjects::File::index(testing::bytesOf(unencrypted));
    ASSERT_TRUE(file);
    EXPECT_FALSE(StandardSecurity::of(*file, "")) << "a file with no encryption has no handler";
}

}  // namespace
}  // namespace kivo
