#include "session/written_numbers.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <map>
#include <string>

#include "rewritten_by.hpp"
#include "session/pdf_objects.hpp"
#include "session_test.hpp"

namespace kivo::testing {
namespace {

namespace fs = std::filesystem;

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
        {"-0.000000000", "0"},
        {"100000000.000000000", "100000000"},
        {"-.5", "-.5"},
        // PDFium reads no exponent: such a token is no number to it.
        {"1.5e3", "1.5e3"},
        // A whole number of ten digits or more PDFium reads as another, or as 0, without its fraction.
        {"5000000000.0", "5000000000.0"},
        {"-3000000000.0", "-3000000000.0"},
        {"30000000000000000000000000000000.0", "30000000000000000000000000000000.0"},
        {"999999936.0", "999999936"},
        {"6.12E+2", "6.12E+2"},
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

using PdfObjects::File;
using PdfObjects::Value;

bool shortenIn(Value& value, int depth) {
    if (depth > PdfObjects::maxDepth) return false;
    bool changed = false;
    switch (value.kind) {
        case Value::Kind::atom: {
            std::string text = WrittenNumbers::shortest(value.atom);
            changed = text != value.atom;
            value.atom = std::move(text);
            break;
        }
        case Value::Kind::array:
            for (Value& item : value.items) changed |= shortenIn(item, depth + 1);
            break;
        case Value::Kind::dictionary:
            for (auto& [key, entry] : value.entries) changed |= shortenIn(entry, depth + 1);
            break;
        case Value::Kind::reference: break;
    }
    return changed;
}

// The simple way, the oracle: every object read whole, its numbers shortened, and written out anew.
std::optional<std::string> shortenedTheSimpleWay(std::span<const uint8_t> written) {
    const std::optional<File> file = File::index(written);
    if (!file) return std::nullopt;
    std::map<uint32_t, Value> objects;
    std::map<uint32_t, PdfObjects::Stream> streams;
    for (const auto& [number, offset] : file->offsets()) {
        if (!file->span(number).starts_with(std::to_string(number) + " 0 obj")) continue;
        std::optional<std::pair<Value, bool>> object = file->object(number);
        if (!object || !shortenIn(object->first, 0)) continue;
        if (!object->second) {
            objects.emplace(number, std::move(object->first));
        } else if (const std::optional<std::string_view> data = file->streamData(number)) {
            streams.emplace(number, PdfObjects::Stream{std::move(object->first), *data});
        }
    }
    if (objects.empty() && streams.empty()) return std::nullopt;
    return file->rewritten(objects, streams);
}

std::span<const uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

using WrittenNumbersInFiles = SessionTest;

// PDFium's whole writing of every sample and reproducer, as opened and after a highlight, with its numbers
// shortened token by token in place holds what the simple way's reading and writing anew holds: the
// same objects with the same values, streams and trailer, and PDFium opens it with as many pages.
TEST_F(WrittenNumbersInFiles, ShortenedInPlaceHoldWhatReadingAndWritingAnewHolds) {
    // Its field tree has 2^n paths: loading its page takes minutes.
    const std::vector<fs::path> documents =
        testing::everySampleAndReproducer({"field-tree-repeated-kids.pdf"});
    int shortened = 0;
    const auto compare = [&](const DocumentBytes::Shared& written, const std::string* secret, int pages) {
        const std::optional<std::string> fast =
            testing::rewrittenBy(written->data(), [](File& file) { WrittenNumbers::shortened(file); });
        const std::optional<std::string> simple = shortenedTheSimpleWay(written->data());
        ASSERT_EQ(fast.has_value(), simple.has_value());
        if (!fast) return;
        ++shortened;
        const std::optional<File> fastFile = File::index(bytesOf(*fast));
        const std::optional<File> simpleFile = File::index(bytesOf(*simple));
        const std::optional<File> writtenFile = File::index(written->data());
        ASSERT_TRUE(fastFile && simpleFile && writtenFile);
        EXPECT_EQ(serialise(fastFile->trailer()), serialise(simpleFile->trailer()));
        ASSERT_EQ(fastFile->offsets().size(), simpleFile->offsets().size());
        for (const auto& [number, offset] : simpleFile->offsets()) {
            SCOPED_TRACE("object " + std::to_string(number));
            const auto expected = simpleFile->object(number);
            const auto got = fastFile->object(number);
            if (!expected) {
                // An object the reader does not take stays as PDFium wrote it.
                EXPECT_EQ(fastFile->span(number), writtenFile->span(number));
                continue;
            }
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(serialise(got->first), serialise(expected->first));
            EXPECT_EQ(got->second, expected->second);
            if (expected->second) {
                EXPECT_EQ(fastFile->streamData(number), simpleFile->streamData(number));
            }
        }
        const DocumentBytes::Shared kept = DocumentBytes::copied(*fast);
        const pdfium::Document opened = pdfium::Document::load(kept->data(), kept, secret);
        ASSERT_TRUE(opened);
        EXPECT_EQ(pdfium::FPDF_GetPageCount(opened.get()), pages);
    };
    // What no sample holds: nested and escaped parentheses, a comment, a name with a point and a stream
    // whose data hold numbers and keywords, each beside numbers to shorten; the word "stream" in a name
    // or a string ahead of them; escaped names, a backslash ending a string, and numbers already short or
    // written long; a stream of a picture inline in a page's drawing.
    {
        SCOPED_TRACE("written by hand");
        const std::string data = "1.50000001 0 0 1 .100000001 0 cm endobj stream";
        const std::string inlinePicture =
            "q 2.50000001 0 0 2 0 0 cm BI /W 2 /H 1 /BPC 8 /CS /G ID \x01. EI Q "
            "(stream) Tj .100000001 0 Td";
        compare(
            DocumentBytes::copied(assemblePdf({
                "<< /Type /Catalog /Pages 2 0 R >>",
                "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612.000001 792] /Contents [4 0 R 7 0 R] "
                "/T (a (b 1.50000001) \\) 2.50000001) /U .100000001 /H <2E35> /N.5 .333333343 % 1.50000001\n"
                "/A [[.250000001 (x)] << /K 3.00000001 >>] /Resources << /Font << /F 5 0 R >> >> >>",
                "<< /Length " + std::to_string(data.size()) + " /D .500000001 >>\nstream\n" + data +
                    "\nendstream",
                "<< /Type /Font /Subtype /Type3 /BaseFont /Mainstream#2dSans /FontMatrix [.00100000005 0 0 "
                ".00100000005 0 0] /FontBBox [0 0 1000.00001 1000] /Name (upstream\\\\) /Widths "
                "[-0.000000000 .5 "
                "-.5 100000000.000000000 16777217.0] /N#2e5 .250000001 >>",
                "<< /Note (stream 1.50000001) /Scale .100000001 >>",
                "<< /Length " + std::to_string(inlinePicture.size()) + " >>\nstream\n" + inlinePicture +
                    "\nendstream",
            })),
            nullptr, 1);
    }
    for (const fs::path& document : documents) {
        std::unique_ptr<Session> session;
        try {
            session = openFile(document, document.filename() == "libreoffice-writer-password.pdf"
                                             ? std::optional<std::string>("openpassword")
                                             : std::nullopt);
        } catch (const EngineFailure&) {
            continue;  // a reproducer of a refused open, or of a password not given
        }
        for (const bool highlighted : {false, true}) {
            SCOPED_TRACE(document.filename().string() + (highlighted ? ", highlighted" : ""));
            if (highlighted) {
                try {
                    session->annotations().addHighlight(session->pages()[0].id,
                                                        {PDFRect{40.3, 40.7, 200.1, 56.9}}, "note");
                } catch (const EngineFailure&) {
                    continue;
                }
            }
            compare(DocumentBytes::writing(SessionProbe::document(*session)), SessionProbe::secret(*session),
                    static_cast<int>(session->pages().size()));
        }
    }
    EXPECT_GT(shortened, 10) << "too few writings held a number to shorten for the comparison to tell";
}

// A whole number past 32 bits that PDFium read as 0 goes back as the file held it, wherever the written
// object stands at the same place from the trailer down (PDFium numbers objects its own way), and only
// where the written file still holds the 0 PDFium read: a value anybody changed stays as written.
TEST(WrittenNumbers, AWholeNumberPastThirtyTwoBitsIsWrittenAsTheFileHeldIt) {
    const std::string info = "<< /Ms 1700000000000 /Neg -2200000000 /Small 4294967295 /Ids [5000000000 7] >>";
    // As the file holds it: the information at object 5, then written anew at the end by an update.
    const std::string held =
        testing::assemblePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>",
                              "null", "null", "<< /Ms 1 >>"});
    const std::string update =
        "5 0 obj\n" + info + "\nendobj\nxref\n5 1\n" + std::string(10, '0') +
        " 00000 n \ntrailer\n<< /Size 6 /Root 1 0 R /Info 5 0 R >>\nstartxref\n0\n%%EOF\n";
    const struct {
        std::string name;
        std::string original;
        std::string written;  // the information as PDFium wrote it, at object 2
        std::string kept;     // as kept, or empty when nothing changes
    } cases[] = {
        {"read as 0", testing::assemblePdf({"<< /Type /Catalog >>", info}),
         "<< /Ms 0 /Neg 0 /Small 4294967295 /Ids [0 7] >>",
         "/Ms 1700000000000 /Neg -2200000000 /Small 4294967295 /Ids [5000000000 7 ]"},
        {"an update's object", held + update, "<< /Ms 0 /Neg 0 /Small 4294967295 /Ids [0 7] >>",
         "/Ms 1700000000000 /Neg -2200000000 /Small 4294967295 /Ids [5000000000 7 ]"},
        {"changed since", testing::assemblePdf({"<< /Type /Catalog >>", info}),
         "<< /Ms 12 /Neg 0 /Ids [0 7 8] >>", "/Ms 12 /Neg -2200000000 /Ids [0 7 8 ]"},
        {"none held", testing::assemblePdf({"<< /Type /Catalog >>", "<< /Ms 1700 >>"}), "<< /Ms 0 >>", ""},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        std::string original = row.original;
        // Both trailers name the information; in the written file it is object 2, in the held one wherever.
        if (original.find("/Info") == std::string::npos)
            original.replace(original.rfind("/Root 1 0 R"), 11, "/Root 1 0 R /Info 2 0 R");
        std::string written = testing::assemblePdf({"<< /Type /Catalog >>", row.written});
        written.replace(written.rfind("/Root 1 0 R"), 11, "/Root 1 0 R /Info 2 0 R");
        const std::optional<std::string> kept =
            testing::rewrittenBy(testing::bytesOf(written), [&](File& file) {
                WrittenNumbers::keptPastWholeNumbers(file, OpenedFile(testing::bytesOf(original)));
            });
        if (row.kept.empty()) {
            EXPECT_FALSE(kept);
            continue;
        }
        ASSERT_TRUE(kept);
        const std::optional<PdfObjects::File> file = PdfObjects::File::index(testing::bytesOf(*kept));
        ASSERT_TRUE(file);
        const auto object = file->object(2);
        ASSERT_TRUE(object);
        EXPECT_EQ(PdfObjects::serialise(object->first), "<</" + row.kept.substr(1) + " >>");
    }
}

// Each number is set aside by where PDFium's reading of it ends, the numbers at either side of that edge
// included: a whole number past 32 bits (unsigned, or signed below zero) gets a fraction so that PDFium
// reads it, one of ten digits or more is one PDFium may read otherwise, and every other stays as written.
TEST(WrittenNumbers, TheNumbersSetAsideEndWherePdfiumsReadingEnds) {
    const struct {
        const char* token;
        const char* readable;  // as readable() writes it
        bool readsAsWritten;
    } cases[] = {
        {"4294967295", "4294967295", false},         {"4294967296", "4294967296.0", false},
        {"-2147483648", "-2147483648", false},       {"-2147483649", "-2147483649.0", false},
        {"2147483648", "2147483648", false},         {"04294967296", "04294967296.0", false},
        {"00004294967295", "00004294967295", false}, {"1000000000", "1000000000", false},
        {"-1000000000", "-1000000000", false},       {"999999999", "999999999", true},
        {"-999999999", "-999999999", true},          {"0999999999", "0999999999", true},
        {"999999999.5", "999999999.5", true},        {"12", "12", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        const auto written = [](const std::string& token) {
            return testing::assemblePdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                         "<< /Type /Pages /Kids [] /Count 0 /N " + token + " >>"});
        };
        const std::string pdf = written(c.token);
        const std::optional<std::string> readable =
            testing::rewrittenBy(testing::bytesOf(pdf), [](File& file) { WrittenNumbers::readable(file); });
        if (std::string_view(c.readable) == c.token) {
            EXPECT_FALSE(readable);
        } else {
            ASSERT_TRUE(readable);
            const std::optional<File> file = File::index(testing::bytesOf(*readable));
            ASSERT_TRUE(file);
            const auto object = file->object(2);
            ASSERT_TRUE(object);
            const Value* number = object->first.find("N");
            ASSERT_TRUE(number);
            EXPECT_EQ(number->atom, c.readable);
        }
        const std::optional<File> indexed = File::index(testing::bytesOf(pdf));
        ASSERT_TRUE(indexed);
        EXPECT_EQ(WrittenNumbers::readsAsWritten(*indexed), c.readsAsWritten);
    }
    // A fraction PDFium holds as a whole number of ten digits keeps its own, which it reads as written.
    const struct {
        const char* token;
        const char* kept;
    } fractions[] = {
        {"999999999.0", "999999999.0"},
        {"999999936.0", "999999936"},
        {"-999999999.0", "-999999999.0"},
        {"4294967296.5", "4294967296.5"},
    };
    for (const auto& f : fractions) EXPECT_EQ(WrittenNumbers::shortest(f.token), f.kept) << f.token;
}

}  // namespace
}  // namespace kivo::testing
