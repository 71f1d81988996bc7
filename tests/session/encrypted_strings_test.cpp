#include "session/encrypted_strings.hpp"

#include <functional>
#include <map>

#include "outside_readers.hpp"
#include "session/pdf_objects.hpp"
#include "session/standard_security.hpp"
#include "session_test.hpp"

namespace kivo::testing {
namespace {

namespace fs = std::filesystem;
using EncryptedStrings::Appended;
using PdfObjects::File;
using PdfObjects::Value;

using EncryptedStringsTest = SessionTest;

// One page with a note, and an information dictionary: strings in three objects.
std::string notedPdf(const std::string& extra = "") {
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R] >>",
        "<< /Type /Annot /Subtype /Text /Rect [50 50 70 70] /Contents (a note) /NM (n-1) >>",
        "<< /Title (Plain title) /Keywords [(one) (two)] >>",
    };
    // Referred to from the information, as qpdf keeps no object nothing refers to.
    if (!extra.empty()) {
        objects.back().insert(objects.back().size() - 2, "/Extra 6 0 R ");
        objects.push_back(extra);
    }
    std::string pdf = assemblePdf(objects);
    pdf.replace(pdf.rfind("/Root 1 0 R"), 11, "/Root 1 0 R /Info 5 0 R");
    return pdf;
}

// `encrypted` (written by qpdf) with every string of its objects decrypted, and the encryption naming
// /Identity for strings: streams encrypted, strings plain, as the files this is for hold them.
std::string withStringsPlain(const std::string& encrypted) {
    const std::optional<File> file = File::index(bytesOf(encrypted));
    if (!file) return {};
    const std::optional<StandardSecurity> security = StandardSecurity::of(*file, "user");
    const Value* named = file->trailer().find("Encrypt");
    if (!security || !named) return {};
    std::map<uint32_t, Value> objects;
    std::map<uint32_t, PdfObjects::Stream> streams;
    for (const auto& [number, offset] : file->offsets()) {
        std::optional<std::pair<Value, bool>> object = file->object(number);
        if (!object) continue;
        if (number == named->number) {
            object->first.set("StrF", Value::name("Identity"));
            objects.emplace(number, std::move(object->first));
            continue;
        }
        bool any = false;
        const std::function<void(Value&)> plain = [&](Value& value) {
            if (value.kind == Value::Kind::atom &&
                (value.atom.starts_with('(') || value.atom.starts_with('<'))) {
                const std::optional<std::string> text =
                    security->decryptedStream(number, PdfObjects::stringBytes(value));
                std::string hex = "<";
                for (const unsigned char c : text.value_or("?")) {
                    static constexpr char digits[] = "0123456789abcdef";
                    hex += digits[c >> 4];
                    hex += digits[c & 15];
                }
                value.atom = hex + ">";
                any = true;
            }
            for (Value& item : value.items) plain(item);
            for (auto& [key, item] : value.entries) plain(item);
        };
        plain(object->first);
        if (!any) continue;
        if (object->second) {
            streams.emplace(number, PdfObjects::Stream{std::move(object->first), *file->streamData(number)});
        } else {
            objects.emplace(number, std::move(object->first));
        }
    }
    return file->rewritten(objects, streams).value_or("");
}

// A file whose strings are plain while its streams are encrypted gets an update that writes each object
// holding a string again with its strings encrypted as its streams are: the file's own bytes stay in front,
// PDFium (which refuses the file as it is) opens it, and qpdf reads every string as the file held it, with
// either password. Anything else is left to PDFium as it is: a file encrypted throughout or not at all, a
// string in a stream's dictionary, which the update would have to copy the stream for; a password that
// opens nothing is named as such.
TEST_F(EncryptedStringsTest, PlainStringsAreEncryptedAsTheStreamsAreInAnUpdate) {
    if (!haveTool("qpdf")) GTEST_SKIP() << "qpdf writes the encrypted files";
    const auto encrypted = [&](const std::string& plain, const std::string& method) {
        const fs::path in = dir_.path() / "plain.pdf";
        const fs::path out = dir_.path() / "encrypted.pdf";
        writeFile(in, plain);
        const ToolRun run = runTool(
            "qpdf --object-streams=disable --encrypt user owner " + method + " -- '" + in.string() + "'",
            out);
        EXPECT_EQ(run.status, 0) << run.output;
        std::string bytes = readFile(out);
        fs::remove(in);
        fs::remove(out);
        return bytes;
    };
    const std::string stringInStream = "<< /Length 2 /Note (in a stream) >>\nstream\nxx\nendstream";
    const struct {
        const char* name;
        std::string bytes;
        const char* password;
        Appended::Outcome outcome;
    } cases[] = {
        {"AES-256, the user's password", withStringsPlain(encrypted(notedPdf(), "256")), "user",
         Appended::Outcome::done},
        {"AES-256, the owner's password", withStringsPlain(encrypted(notedPdf(), "256")), "owner",
         Appended::Outcome::done},
        {"AES-128", withStringsPlain(encrypted(notedPdf(), "128 --use-aes=y")), "user",
         Appended::Outcome::done},
        {"a password that opens nothing", withStringsPlain(encrypted(notedPdf(), "256")), "neither",
         Appended::Outcome::wrongPassword},
        {"strings encrypted too", encrypted(notedPdf(), "256"), "user", Appended::Outcome::notDone},
        {"not encrypted", notedPdf(), "", Appended::Outcome::notDone},
        {"a string in a stream's dictionary", withStringsPlain(encrypted(notedPdf(stringInStream), "256")),
         "user", Appended::Outcome::notDone},
        {"bytes no reader takes", std::string("%PDF-1.7\n1 0 obj\n<< /A (x) >>\n"), "user",
         Appended::Outcome::notDone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        const Appended appended = EncryptedStrings::stringsEncryptedLikeStreams(bytesOf(c.bytes), c.password);
        EXPECT_EQ(appended.outcome, c.outcome);
        if (c.outcome != Appended::Outcome::done) continue;

        ASSERT_TRUE(appended.bytes.starts_with(c.bytes)) << "the file's own bytes are not kept in front";
        const std::string secret = c.password;
        EXPECT_FALSE(pdfium::Document::load(bytesOf(c.bytes), {}, &secret))
            << "PDFium opens the file as it is: nothing here to tell";
        const pdfium::Document opened = pdfium::Document::load(bytesOf(appended.bytes), {}, &secret);
        ASSERT_TRUE(opened);
        EXPECT_EQ(pdfium::FPDF_GetPageCount(opened.get()), 1);

        const fs::path file = dir_.path() / "appended.pdf";
        writeFile(file, appended.bytes);
        const std::string password = " --password=" + secret;
        const ToolRun checked = runTool("qpdf --check" + password, file);
        EXPECT_EQ(checked.status, 0) << checked.output;
        const std::string read = runTool("qpdf --json --json-key=qpdf" + password, file).output;
        for (const char* text : {"a note", "n-1", "Plain title", "one", "two"})
            EXPECT_NE(read.find(std::string("\"u:") + text + "\""), std::string::npos) << text;
        fs::remove(file);
    }
}

}  // namespace
}  // namespace kivo::testing
