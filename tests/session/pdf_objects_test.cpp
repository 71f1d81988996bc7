// The merge rewrites objects it reads back byte for byte, so a value the reader cuts one byte
// short, or runs one byte past, corrupts every object the merge writes after it.

#include "session/pdf_objects.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "test_pdfs.hpp"

namespace kivo {
namespace {

using PdfObjects::File;
using PdfObjects::Value;

// Arrays `depth` deep, as written and as written back.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }
std::string nestedBack(int depth) { return depth == 1 ? "[]" : "[" + nestedBack(depth - 1) + " ]"; }

TEST(PdfObjects, ReadsEachValueToItsLastByteAndNoFurther) {
    struct Case {
        const char* name;
        std::string body;
        // The value as written back, or nothing when the object is unreadable.
        std::optional<std::string> serialised;
        // The text of the entry /S, when the value is a dictionary holding one.
        std::optional<std::string> text = std::nullopt;
        bool stream = false;
    };
    const Case cases[] = {
        {"nested dictionaries and arrays", "<< /A << /B [1 [2 /N] << /C true >>] >> /D null >>",
         "<</A <</B [1 [2 /N ] <</C true >> ] >> /D null >>"},
        {"references among numbers that make none", "[1 0 R 12 5 R 3 4 /R 7 -1 0 R]",
         "[1 0 R 12 0 R 3 4 /R 7 -1 0 R ]"},
        {"an escaped and a balanced parenthesis", R"(<< /S (a\)b(c)d\\) /T (e) >>)",
         R"(<</S (a\)b(c)d\\) /T (e) >>)", R"(a)b(c)d\)"},
        {"escapes, octal codes and a broken line", "<< /S (x\\n\\101\\0612\\\r\ny\\q) >>",
         "<</S (x\\n\\101\\0612\\\r\ny\\q) >>", "x\nA12yq"},
        {"strings touching each other and the array's end", "[(a)(b)<41><42>()<>]",
         "[(a) (b) <41> <42> () <> ]"},
        {"a hex string of text with spaces and an odd digit", "<< /S <FEFF 0048 0069> /H <414> >>",
         "<</S <FEFF 0048 0069> /H <414> >>", "Hi"},
        {"a hex string in doc encoding", "<< /S <41 80 42> >>", "<</S <41 80 42> >>", "A\u2022B"},
        {"a comment between items", "[1 % not ] an item\n 2]", "[1 2 ]"},
        {"a key given twice keeps its last value", "<< /A 1 /B 2 /A (x) >>", "<</A (x) /B 2 >>"},
        {"a stream's dictionary", "<< /Length 3 >>\nstream\nabc\nendstream", "<</Length 3 >>", std::nullopt,
         true},
        {"as deep as may be read", nested(PdfObjects::maxDepth + 1), nestedBack(PdfObjects::maxDepth + 1)},
        {"one level deeper", nested(PdfObjects::maxDepth + 2), std::nullopt},
        {"a string never closed", "<< /S (open >>", std::nullopt},
        {"a string whose last parenthesis is escaped", R"(<< /S (open\) >>)", std::nullopt},
        {"a hex string never closed", "[<4142", std::nullopt},
        {"an array never closed", "<< /A [1 2 >>", std::nullopt},
        {"a dictionary never closed", "<< /A << /B 1 >>", std::nullopt},
        {"a key that is not a name", "<< (A) 1 >>", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Last in the file, so that the object's bytes end where the table begins.
        const std::string pdf = testing::assemblePdf({"<< /Type /Catalog >>", c.body});
        const std::optional<File> file = File::index(testing::bytesOf(pdf));
        ASSERT_TRUE(file);
        const auto object = file->object(2);
        ASSERT_EQ(object.has_value(), c.serialised.has_value());
        if (!object) continue;
        EXPECT_EQ(PdfObjects::serialise(object->first), *c.serialised);
        EXPECT_EQ(object->second, c.stream);
        if (c.text) {
            const Value* text = object->first.find("S");
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(PdfObjects::decodedText(*text), *c.text);
        }
    }
}

// A revision written again keeps every entry of its table, free ones too, puts a stream's data back
// byte for byte under its new dictionary, and adds what it is given; and it still ends the file once.
TEST(PdfObjects, ARevisionWrittenAgainKeepsItsTableAndTakesTheNewObjects) {
    const std::string data = "q 1 0 0 1 0 0 cm Q";
    const std::string pdf = testing::assemblePdf(
        {"<< /Type /Catalog >>",
         "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream",
         "<< /Kept true >>"});
    const std::optional<File> file = File::index(testing::bytesOf(pdf));
    ASSERT_TRUE(file);
    std::optional<std::pair<Value, bool>> stream = file->object(2);
    ASSERT_TRUE(stream && stream->second);
    ASSERT_EQ(file->streamData(2), data);
    stream->first.set("Resources", Value::dictionary());
    const std::string revised = pdf.substr(0, file->tableOffset()) +
                                file->revised({{4, Value::name("Added")}},
                                              {{2, PdfObjects::Stream{stream->first, *file->streamData(2)}}});

    const std::optional<File> again = File::index(testing::bytesOf(revised));
    ASSERT_TRUE(again);
    EXPECT_EQ(PdfObjects::serialise(again->object(2)->first), PdfObjects::serialise(stream->first));
    EXPECT_EQ(again->streamData(2), data);
    EXPECT_EQ(PdfObjects::serialise(again->object(3)->first), "<</Kept true >>");
    EXPECT_EQ(PdfObjects::serialise(again->object(4)->first), "/Added");
    EXPECT_EQ(PdfObjects::serialise(*again->trailer().find("Size")), "5");
    EXPECT_NE(revised.find("0000000000 65535 f\r\n"), std::string::npos);
    EXPECT_EQ(revised.find("startxref"), revised.rfind("startxref"));
}

// A file written again whole takes the objects it is given in place of the old ones, which leave no copy
// behind; every other object keeps its bytes, a stream its data, and the table its free entries.
TEST(PdfObjects, AFileWrittenAgainHoldsEachObjectOnce) {
    const std::string data = "q 1 0 0 1 0 0 cm Q";
    const std::string pdf = testing::assemblePdf(
        {"<< /Type /Catalog /Scale .100000001 >>",
         "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream",
         "<< /Kept 2.50000001 >>"});
    const std::optional<File> file = File::index(testing::bytesOf(pdf));
    ASSERT_TRUE(file);
    std::optional<std::pair<Value, bool>> catalog = file->object(1), stream = file->object(2);
    ASSERT_TRUE(catalog && stream);
    catalog->first.set("Scale", Value{Value::Kind::atom, ".1", {}, {}, 0});
    stream->first.set("Resources", Value::dictionary());
    const std::optional<std::string> whole = file->rewritten(
        {{1, catalog->first}}, {{2, PdfObjects::Stream{stream->first, *file->streamData(2)}}});
    ASSERT_TRUE(whole);

    const std::optional<File> again = File::index(testing::bytesOf(*whole));
    ASSERT_TRUE(again);
    EXPECT_EQ(PdfObjects::serialise(*again->object(1)->first.find("Scale")), ".1");
    EXPECT_EQ(PdfObjects::serialise(again->object(2)->first), PdfObjects::serialise(stream->first));
    EXPECT_EQ(again->streamData(2), data);
    EXPECT_EQ(PdfObjects::serialise(again->object(3)->first), "<</Kept 2.50000001 >>");
    EXPECT_EQ(whole->find(".100000001"), std::string::npos) << "the old catalog stays behind";
    for (const char* header : {"1 0 obj", "2 0 obj", "3 0 obj", "startxref"})
        EXPECT_EQ(whole->find(header), whole->rfind(header)) << header;
    EXPECT_NE(whole->find("0000000000 65535 f\r\n"), std::string::npos);
    EXPECT_TRUE(whole->starts_with(pdf.substr(0, pdf.find("1 0 obj"))));
}

// A revision appended to a file whose table is a stream ends in a stream table too. One the reader takes
// gives the objects it wrote, and written again with a new object its stream table lists that object as
// well; any stream table it cannot be sure of (too wide a field, rows past the file or the data, an entry
// in an object stream, another type of stream) makes it read nothing.
TEST(PdfObjects, ARevisionWhoseTableIsAStreamIsReadOnlyWhenItIsWhole) {
    const std::string original = testing::assemblePackedPdf(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"});
    const auto revision = [&](const std::string& entries, const std::string& rows) {
        std::string pdf = original + "4 0 obj\n<< /Added true >>\nendobj\n";
        const size_t table = pdf.size();
        pdf += "9 0 obj\n<< /Root 1 0 R /Size 10 /Prev " + std::to_string(original.rfind("9 0 obj")) + " " +
               entries + " /Length " + std::to_string(rows.size()) + " >>\nstream\n" + rows +
               "\nendstream\nendobj\nstartxref\n" + std::to_string(table) + "\n%%EOF\n";
        return pdf;
    };
    const std::string at = [&] {
        const size_t offset = original.size();
        return std::string{'\x01', static_cast<char>(offset >> 8), static_cast<char>(offset & 0xFF), '\0'};
    }();
    const std::string sound = revision("/W [1 2 1] /Index [4 1]", at);
    const std::optional<File> file = File::lastRevision(testing::bytesOf(sound), original.size());
    ASSERT_TRUE(file);
    EXPECT_EQ(PdfObjects::serialise(file->object(4)->first), "<</Added true >>");
    EXPECT_EQ(PdfObjects::serialise(*file->trailer().find("Root")), "1 0 R");
    const std::string revised =
        sound.substr(0, file->tableOffset()) + file->revised({{10, Value::name("New")}}, {});
    const std::optional<File> again = File::lastRevision(testing::bytesOf(revised), original.size());
    ASSERT_TRUE(again);
    EXPECT_EQ(PdfObjects::serialise(again->object(4)->first), "<</Added true >>");
    EXPECT_EQ(PdfObjects::serialise(again->object(10)->first), "/New");
    EXPECT_EQ(PdfObjects::serialise(*again->trailer().find("Size")), "11");
    EXPECT_EQ(revised.find("startxref", original.size()), revised.rfind("startxref"));

    struct Case {
        const char* name;
        std::string pdf;
    };
    const Case damaged[] = {
        {"a field wider than an offset", revision("/W [1 9 1] /Index [4 1]", at + std::string(7, '\0'))},
        {"more rows than the file has bytes", revision("/W [1 2 1] /Index [4 8000000]", at)},
        {"a count past the highest number", revision("/W [1 2 1] /Index [8388600 100]", at)},
        {"rows past the data", revision("/W [1 2 1] /Index [4 2]", at)},
        {"an entry in an object stream", revision("/W [1 2 1] /Index [4 1]", "\x02\x00\x08\x00")},
        {"another type of stream", revision("/Type /ObjStm /W [1 2 1] /Index [4 1]", at)},
        {"no widths", revision("/Index [4 1]", at)},
        {"a filter that is not inflated", revision("/Filter /LZWDecode /W [1 2 1] /Index [4 1]", at)},
    };
    for (const Case& c : damaged)
        EXPECT_FALSE(File::lastRevision(testing::bytesOf(c.pdf), original.size())) << c.name;
    // A whole file is never read through a stream table.
    EXPECT_FALSE(File::index(testing::bytesOf(sound)));
}

// Changes gathered before the one rewrite: each reads those made before it, an object of a new number is
// added, and what nothing refers to any more (nor through an entry PDFium does not read) is left out, its
// entry free, while what a new object refers to stays.
TEST(PdfObjects, ChangesGatheredBeforeTheRewriteReadEachOtherAndLeaveNothingBehind) {
    std::string pdf = testing::assemblePdf({"<< /Type /Catalog /Pages 2 0 R /Extra 3 0 R / 5 0 R >>",
                                            "<< /Type /Pages /Kids [] /Count 0 >>", "<< /Font 4 0 R >>",
                                            "<< /Type /Font >>", "<< /Reached (only without a name) >>"});
    std::optional<File> file = File::index(testing::bytesOf(pdf));
    ASSERT_TRUE(file);
    file->dropEmptyKeys();
    std::optional<std::pair<Value, bool>> catalog = file->object(1);
    ASSERT_TRUE(catalog);
    EXPECT_EQ(catalog->first.find(""), nullptr) << "the change before is read back";
    catalog->first.erase("Extra");
    catalog->first.set("Added", Value::reference(6));
    file->replace(1, catalog->first);
    file->replace(6, *PdfObjects::valueAt("<< /Uses 4 0 R >>"));
    file->dropUnreferenced();
    const std::optional<std::string> whole = file->rewritten();
    ASSERT_TRUE(whole);

    const std::optional<File> again = File::index(testing::bytesOf(*whole));
    ASSERT_TRUE(again);
    for (const uint32_t kept : {1u, 2u, 4u, 6u}) EXPECT_TRUE(again->object(kept)) << kept;
    for (const uint32_t left : {3u, 5u}) {
        EXPECT_FALSE(again->object(left)) << left;
        EXPECT_EQ(whole->find(std::to_string(left) + " 0 obj"), std::string::npos) << left;
    }
    EXPECT_EQ(PdfObjects::serialise(again->object(6)->first), "<</Uses 4 0 R >>");
    EXPECT_EQ(again->object(1)->first.find("Extra"), nullptr);
    EXPECT_EQ(again->size(), 7u);
    EXPECT_EQ(whole->find("startxref"), whole->rfind("startxref"));
}

// A table PDFium copied from the file it read is left out only where no reader can come to it: a stream
// of /Type /XRef that nothing refers to.
TEST(PdfObjects, OnlyATableNothingReachesIsLeftOut) {
    const std::string table = "<< /Type /XRef /Size 3 /W [1 2 1] /Length 4 >>\nstream\nabcd\nendstream";
    struct Case {
        const char* name;
        std::string catalogExtra;
        std::string object;
        bool dropped;
    };
    const Case cases[] = {
        {"a table nothing reaches", "", table, true},
        {"a table the catalog names", " /Kept 3 0 R", table, false},
        {"a dictionary that only says it is one", "", "<< /Type /XRef /Size 3 >>", false},
        {"another stream nothing reaches", "", "<< /Length 4 >>\nstream\nabcd\nendstream", false},
    };
    for (const Case& c : cases) {
        const std::string pdf =
            testing::assemblePdf({"<< /Type /Catalog /Pages 2 0 R" + c.catalogExtra + " >>",
                                  "<< /Type /Pages /Kids [] /Count 0 >>", c.object});
        std::optional<File> file = File::index(testing::bytesOf(pdf));
        ASSERT_TRUE(file) << c.name;
        EXPECT_EQ(file->dropLeftoverTables(), c.dropped) << c.name;
        EXPECT_EQ(file->replacing(), c.dropped) << c.name;
        if (!c.dropped) continue;
        const std::optional<std::string> whole = file->rewritten();
        ASSERT_TRUE(whole) << c.name;
        const std::optional<File> again = File::index(testing::bytesOf(*whole));
        ASSERT_TRUE(again) << c.name;
        EXPECT_FALSE(again->object(3)) << c.name;
        EXPECT_TRUE(again->everyObjectReferenced()) << c.name;
    }
}

}  // namespace
}  // namespace kivo
