#include "session/encryption_filters.hpp"

#include <gtest/gtest.h>

#include <string>

#include "test_pdfs.hpp"

namespace kivo {
namespace {

// Whether bytes name an encryption dictionary as a trailer does, read by a byte scan that must not take
// a longer key, a value of another kind or a number cut short for one.
TEST(EncryptionFilters, ATrailerNamingEncryptionIsFoundByItsKeyAndValue) {
    const struct {
        const char* bytes;
        bool names;
    } rows[] = {
        {"trailer << /Root 1 0 R /Size 9 /Encrypt 6 0 R >>", true},
        {"trailer<</Encrypt 12 0 R/Root 1 0 R>>", true},
        {"<</Encrypt\r\n6\n0\tR>>", true},
        {"trailer << /Encrypt << /Filter /Standard /V 5 >> >>", true},
        {"/Encrypt 6 0 R", true},
        {"<< /EncryptMetadata false /StmF /StdCF >>", false},
        {"<< /Encrypted 6 0 R >>", false},
        {"<< /Encrypt (6 0 R) >>", false},
        {"<< /Encrypt 6 R >>", false},
        {"<< /Encrypt 6 0 Rx >>", false},
        {"<< /Encrypt 6 0", false},
        {"<< /Encrypt", false},
        {"trailer << /Root 1 0 R /Size 9 >>", false},
        {"", false},
    };
    for (const auto& row : rows) {
        const std::string bytes = row.bytes;
        EXPECT_EQ(EncryptionFilters::nameEncryption(testing::bytesOf(bytes)), row.names) << row.bytes;
    }
}

// An update may replace a file's encryption dictionary, as the worker's checkpoint of a file with plain
// strings does; the filters read are those of the dictionary the latest trailer names, wherever it stands.
TEST(EncryptionFilters, TheFiltersReadAreThoseOfTheDictionaryTheLatestTrailerNames) {
    const std::string plainStrings = "/StmF /StdCF /StrF /Identity";
    const std::string agreeing = "/StmF /StdCF /StrF /StdCF";
    const auto object = [](int number, const std::string& filters) {
        return std::to_string(number) + " 0 obj\n<< /Filter /Standard /V 4 " + filters + " >>\nendobj\n";
    };
    const auto trailer = [](int number) {
        return "trailer\n<< /Root 1 0 R /Encrypt " + std::to_string(number) + " 0 R >>\n";
    };
    const struct {
        const char* name;
        std::string bytes;
        bool differ;
    } rows[] = {
        {"one dictionary, plain strings", object(6, plainStrings) + trailer(6), true},
        {"one dictionary, filters agree", object(6, agreeing) + trailer(6), false},
        {"replaced by an update whose filters agree",
         object(6, plainStrings) + trailer(6) + object(6, agreeing) + trailer(6), false},
        {"replaced by an update with plain strings",
         object(6, agreeing) + trailer(6) + object(6, plainStrings) + trailer(6), true},
        {"an update naming another object", object(6, plainStrings) + object(9, agreeing) + trailer(9),
         false},
        {"named before it is written", trailer(9) + object(6, plainStrings) + object(9, agreeing), false},
        {"a longer number ending alike", object(6, agreeing) + object(16, plainStrings) + trailer(6), false},
        {"in a cross-reference stream",
         object(6, plainStrings) + "7 0 obj\n<< /Type /XRef /Encrypt 8 0 R >>\nstream\nendstream\nendobj\n" +
             object(8, agreeing),
         false},
        {"written in the trailer", object(6, plainStrings) + "trailer << /Encrypt << " + agreeing + " >> >>",
         false},
        {"the named object missing: the first names", object(6, plainStrings) + trailer(9), true},
        {"no trailer: the first names", object(6, plainStrings) + object(9, agreeing), true},
        {"nothing named", "", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(EncryptionFilters::differ(testing::bytesOf(row.bytes)), row.differ) << row.name;
    }
}

}  // namespace
}  // namespace kivo
