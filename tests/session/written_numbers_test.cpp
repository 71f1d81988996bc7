#include "session/written_numbers.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <string>

namespace kivo::testing {
namespace {

// What PDFium's nine digits become: the shortest decimal that reads as the same single-precision value,
// which is the file's own where the file said no more than single precision holds. Anything but a number
// with a fraction stays as it is.
TEST(WrittenNumbers, ANumberIsWrittenAsShortAsTheValuePdfiumReadsIt) {
    const struct {
        const char* written;  // as PDFium writes it
        const char* kept;
    } cases[] = {
        {".00100000005", ".001"},
        {".100000001", ".1"},
        {"123.456787", "123.45679"},
        {".33333331", ".3333333"},
        {"-.00100000005", "-.001"},
        {"612.5", "612.5"},
        {".5", ".5"},
        {"-0.0", "0"},
        {"16777216.0", "16777216"},
        {"612", "612"},
        {"0", "0"},
        {"/0.5", "/0.5"},
        {"(1.50000001)", "(1.50000001)"},
        {"<2E35>", "<2E35>"},
        {"1.2.3", "1.2.3"},
        {"true", "true"},
    };
    for (const auto& c : cases) {
        const std::string kept = WrittenNumbers::shortest(c.written);
        EXPECT_EQ(kept, c.kept) << c.written;
        // Whatever is written reads as the value PDFium held.
        float held = 0, read = 0;
        const std::string_view before(c.written), after(kept);
        if (std::from_chars(before.data(), before.data() + before.size(), held).ec == std::errc() &&
            std::from_chars(after.data(), after.data() + after.size(), read).ec == std::errc()) {
            EXPECT_EQ(read, held) << c.written;
        }
    }
}

}  // namespace
}  // namespace kivo::testing
