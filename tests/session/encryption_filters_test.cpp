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

}  // namespace
}  // namespace kivo
