#include "session/opened_file.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "session/pdf_objects.hpp"
#include "test_pdfs.hpp"

namespace kivo {
namespace {

using testing::bytesOf;

// A widget with a state of an empty name and a number past 32 bits, and the appearance it names.
const std::vector<std::string> widgetFile = {
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R] >>",
    "<< /Type /Annot /Subtype /Widget /AP << /N << / 5 0 R /Off 5 0 R >> >> /Big 5000000000 >>",
    "<< /Length 2 >>\nstream\nxx\nendstream",
};

// The file as the person opened it reads alike in each form it may be written in, and a later revision's
// object over an earlier one's, wherever either stands.
TEST(OpenedFile, ReadsEachObjectWhereverTheFileKeepsIt) {
    const std::string later = "\n4 0 obj\n<< /Type /Annot /Subtype /Widget /Later true >>\nendobj\n";
    const struct {
        const char* name;
        std::string bytes;
        bool revised;
    } files[] = {
        {"objects written out", testing::assemblePdf(widgetFile), false},
        {"packed in a deflated object stream", testing::assemblePackedPdf(widgetFile, true), false},
        {"packed in a plain object stream", testing::assemblePackedPdf(widgetFile, false), false},
        {"written out, then revised", testing::assemblePdf(widgetFile) + later, true},
        {"packed, then revised", testing::assemblePackedPdf(widgetFile, true) + later, true},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const OpenedFile file(bytesOf(f.bytes));
        const std::optional<PdfObjects::Value> trailer = file.trailer();
        ASSERT_TRUE(trailer && trailer->find("Root"));
        EXPECT_EQ(trailer->find("Root")->number, 1U);
        const std::optional<PdfObjects::Value> widget = file.value(4);
        ASSERT_TRUE(widget);
        EXPECT_EQ(widget->find("Later") != nullptr, f.revised);
        if (!f.revised) {
            ASSERT_TRUE(widget->find("Big"));
            EXPECT_EQ(PdfObjects::serialise(*widget->find("Big")), "5000000000");
            EXPECT_TRUE(file.namesTheEmptyName());
            EXPECT_TRUE(
                file.anyObject([](std::string_view text) { return text.find("5000000000") != text.npos; }));
        }
        const auto stream = file.stream(5);
        ASSERT_TRUE(stream);
        EXPECT_EQ(stream->second, "xx");
        EXPECT_FALSE(file.stream(4)) << "a dictionary, written out or packed, is no stream";
        EXPECT_FALSE(file.stream(1));
        EXPECT_FALSE(file.value(9));
    }
}

// Cut anywhere, a file answers what its bytes still hold, or nothing: no read runs past them.
TEST(OpenedFile, ACutFileAnswersNothingPastItsBytes) {
    for (const bool packed : {false, true}) {
        const std::string whole =
            packed ? testing::assemblePackedPdf(widgetFile) : testing::assemblePdf(widgetFile);
        for (size_t length = 0; length < whole.size(); length += 3) {
            SCOPED_TRACE(std::to_string(length) + (packed ? " packed" : " written out"));
            // A copy of its own, so that a read past it is one the sanitisers see.
            const std::string cut = whole.substr(0, length);
            const OpenedFile file(bytesOf(cut));
            for (uint32_t number = 1; number <= 6; ++number) {
                (void)file.value(number);
                if (const auto stream = file.stream(number)) {
                    EXPECT_GE(stream->second.data(), cut.data());
                    EXPECT_LE(stream->second.data() + stream->second.size(), cut.data() + cut.size());
                }
            }
            (void)file.trailer();
            (void)file.namesTheEmptyName();
        }
    }
}

}  // namespace
}  // namespace kivo
