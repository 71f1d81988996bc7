/*
 * Builds test PDF files in memory as strings and finds the sample files tests read. assemblePdf
 * and assemblePackedPdf turn a list of object bodies into a whole file, numbering the bodies from
 * 1 in list order. Every generator therefore writes its cross-references by position, and must put
 * the catalog first, because both trailers name object 1 as /Root. The generators lay out fixed
 * object lists for forms, signatures, fonts and page shapes; the encrypted one builds its password
 * entries with OpenSSL, and the growing ones take a count that scales one part of the file. The
 * remaining helpers manage scratch folders and read or write whole files as bytes.
 */
#include "test_pdfs.hpp"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace kivo::testing {

// Writes a classic file: the header, each body as object i+1 with its byte offset recorded, a
// cross-reference table, then a trailer. Two bodies give a table "0 3" holding the free head entry
// and two in-use rows, and /Size 3.
std::string assemblePdf(const std::vector<std::string>& objects) {
    // The second line is a comment made of bytes above 127, the usual mark that the file holds
    // binary data.
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = out.size();
    // Entry 0 is the head of the free list, with generation 65535; every real object has
    // generation 0.
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char line[32];
        // Each row is exactly 20 bytes, as the classic table requires: ten offset digits, five
        // generation digits, "n" and a two-byte end of line.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

// Compresses with zlib's wrapper at its fastest level, which is the form a /FlateDecode stream
// holds; throws std::runtime_error on failure.
std::string deflated(const std::string& bytes) {
    // compressBound gives the worst-case output size, so one call always has room; the string is
    // cut to the real size afterwards.
    std::string packed(compressBound(static_cast<uLong>(bytes.size())), '\0');
    uLongf packedSize = static_cast<uLongf>(packed.size());
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                  reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()),
                  Z_BEST_SPEED) != Z_OK)
        throw std::runtime_error("the stream did not compress");
    packed.resize(packedSize);
    return packed;
}

// Writes the same objects as a file with a cross-reference stream. Every body that is not a stream
// is packed into object streams of up to 100 bodies each, optionally deflated, while stream bodies
// stay top-level objects with their own offsets. Object numbers keep assemblePdf's order, the
// object streams follow the last body, and the cross-reference stream comes last. With 250 bodies
// and no streams, three object streams numbered 251 to 253 hold 100, 100 and 50 bodies, the
// cross-reference stream is 254, and /Size is 255.
std::string assemblePackedPdf(const std::vector<std::string>& objects, bool deflate) {
    constexpr std::size_t perStream = 100;
    // A body counts as a stream by the "\nstream\n" that stream() and appearance() write, so a
    // stream body must spell the keyword this way to stay top-level.
    const auto isStream = [](const std::string& body) {
        return body.find("\nstream\n") != std::string::npos;
    };
    std::vector<std::size_t> packable;
    for (std::size_t i = 0; i < objects.size(); ++i)
        if (!isStream(objects[i])) packable.push_back(i);
    // Rounds up: 101 packable bodies need two streams.
    const std::size_t streams = (packable.size() + perStream - 1) / perStream;
    // The cross-reference stream takes the number after the last object stream; rows has one slot
    // per number from 0 up to it.
    const std::size_t xrefNumber = objects.size() + streams + 1;
    // Each object's row of the cross-reference stream, /W [1 4 2]: its type and two fields.
    std::vector<std::string> rows(xrefNumber + 1);
    // Stores a seven-byte row: one type byte, field2 in four big-endian bytes, field3 in two.
    // Offsets and object stream numbers must therefore stay below 2^32, and indexes below 65536.
    const auto row = [&rows](std::size_t number, unsigned type, unsigned long field2, unsigned field3) {
        const unsigned char bytes[] = {
            static_cast<unsigned char>(type),         static_cast<unsigned char>(field2 >> 24),
            static_cast<unsigned char>(field2 >> 16), static_cast<unsigned char>(field2 >> 8),
            static_cast<unsigned char>(field2),       static_cast<unsigned char>(field3 >> 8),
            static_cast<unsigned char>(field3)};
        rows[number].assign(reinterpret_cast<const char*>(bytes), sizeof bytes);
    };
    // Object 0 is the free head, type 0 with generation 65535, as in the classic table.
    row(0, 0, 0, 0xffff);
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    // Records a type 1 row with the offset taken before the body is appended, so the row points at
    // the "N 0 obj" line.
    const auto put = [&](std::size_t number, const std::string& body) {
        row(number, 1, out.size(), 0);
        out += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
    };
    for (std::size_t i = 0; i < objects.size(); ++i)
        if (isStream(objects[i])) put(i + 1, objects[i]);
    for (std::size_t s = 0; s < streams; ++s) {
        const std::size_t number = objects.size() + 1 + s;
        std::string header, bodies;
        // Stream s takes packable indexes from s*100 up to the smaller of the list's end and
        // (s+1)*100.
        for (std::size_t k = s * perStream; k < std::min(packable.size(), (s + 1) * perStream); ++k) {
            // The header lists each object number with its offset counted from the first body,
            // which is where /First points. Bodies are separated by a newline so they never run
            // together.
            header += std::to_string(packable[k] + 1) + " " + std::to_string(bodies.size()) + " ";
            bodies += objects[packable[k]] + "\n";
            // A type 2 row names the object stream holding the body and the body's index within
            // that stream.
            row(packable[k] + 1, 2, number, static_cast<unsigned>(k - s * perStream));
        }
        // The last stream may hold fewer bodies: 250 bodies leave 50 in the third.
        const std::size_t count = std::min(perStream, packable.size() - s * perStream);
        const std::string content = deflate ? deflated(header + bodies) : header + bodies;
        put(number, "<< /Type /ObjStm /N " + std::to_string(count) + " /First " +
                        std::to_string(header.size()) + (deflate ? " /Filter /FlateDecode" : "") +
                        " /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                        "\nendstream");
    }
    const std::size_t xref = out.size();
    // The cross-reference stream lists itself, at the offset where its own header starts.
    row(xrefNumber, 1, xref, 0);
    std::string table;
    for (const std::string& r : rows) table += r;
    // The table is written uncompressed, so /Length is the row count times seven. The loops above
    // fill a row for every number from 0 to the stream's own.
    out += std::to_string(xrefNumber) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(xrefNumber + 1) +
           " /W [1 4 2] /Root 1 0 R /Length " + std::to_string(table.size()) + " >>\nstream\n" + table +
           "\nendstream\nendobj\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

// A stream body whose /Length counts only the content, not the newline before endstream.
static std::string stream(const std::string& content) {
    return "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
}

// An 18 by 18 form XObject, drawn as the appearance of a check box or radio state.
static std::string appearance(const std::string& content) {
    return "<< /Type /XObject /Subtype /Form /BBox [0 0 18 18] /Length " + std::to_string(content.size()) +
           " >>\nstream\n" + content + "\nendstream";
}

namespace {

// The font dictionary of `line` (its descendant and descriptor the objects that follow it) and the
// operand that shows its text.
std::pair<std::vector<std::string>, std::string> unembeddedFont(const UnembeddedText& line,
                                                                std::size_t first) {
    // The descriptor carries no font file, so a reader must pick a substitute from the name,
    // /Flags and /StemV alone. The descriptor comes last in both layouts.
    const std::string descriptor = "<< /Type /FontDescriptor /FontName /" + line.baseFont + " /Flags " +
                                   std::to_string(line.flags) +
                                   " /FontBBox [-200 -250 1200 950] /ItalicAngle 0 /Ascent 880 /Descent -120 "
                                   "/CapHeight 700 /StemV " +
                                   std::to_string(line.stemV) + " >>";
    std::ostringstream shown;
    shown << std::hex << std::uppercase << std::setfill('0') << '<';
    // A non-empty ordering selects a CID-keyed font: object `first` is the Type0 font, first+1 its
    // CIDFontType0 descendant, and first+2 the descriptor.
    if (!line.ordering.empty()) {
        // Each ordering gets its UCS-2 horizontal CMap, so the codes shown are the text's UTF-16
        // units. An ordering other than these four makes maps.at throw std::out_of_range.
        const std::map<std::string, std::string> maps{{"GB1", "UniGB-UCS2-H"},
                                                      {"CNS1", "UniCNS-UCS2-H"},
                                                      {"Japan1", "UniJIS-UCS2-H"},
                                                      {"Korea1", "UniKS-UCS2-H"}};
        // Every UTF-16 unit becomes four uppercase hex digits, so "AB" shows as <00410042>.
        for (char16_t unit : line.text) shown << std::setw(4) << static_cast<unsigned>(unit);
        shown << '>';
        return {{"<< /Type /Font /Subtype /Type0 /BaseFont /" + line.baseFont + " /Encoding /" +
                     maps.at(line.ordering) + " /DescendantFonts [" + std::to_string(first + 1) + " 0 R] >>",
                 "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /" + line.baseFont +
                     " /CIDSystemInfo << /Registry (Adobe) /Ordering (" + line.ordering +
                     ") /Supplement 2 >> /FontDescriptor " + std::to_string(first + 2) + " 0 R /DW 1000 >>",
                 descriptor},
                shown.str()};
    }
    // A simple font: the font dictionary is object `first` and the descriptor first+1.
    std::vector<std::string> names;
    for (const std::string& glyph : line.glyphs) {
        auto known = std::find(names.begin(), names.end(), glyph);
        // Each distinct glyph name gets the next code from 33, in order of first use.
        if (known == names.end()) known = names.insert(names.end(), glyph);
        // Codes are written as two hex digits. Glyphs A, B, A show as <212221>, with /Differences
        // [33 /A /B] and /LastChar 34.
        shown << std::setw(2) << 33 + (known - names.begin());
    }
    shown << '>';
    // Every glyph as wide, so that every reader sets them at the same places.
    std::string differences = "[33";
    std::string widths = "[";
    for (const std::string& name : names) {
        differences += " /" + name;
        widths += " 600";
    }
    return {{"<< /Type /Font /Subtype /" + line.subtype + " /BaseFont /" + line.baseFont +
                 " /Encoding << /Differences " + differences + "] >> /FirstChar 33 /LastChar " +
                 std::to_string(32 + names.size()) + " /Widths " + widths + " ] /FontDescriptor " +
                 std::to_string(first + 1) + " 0 R >>",
             descriptor},
            shown.str()};
}

}  // namespace

// Object 1 is the catalog and object 2 the page tree, which is filled once every page's number is
// known. Each page then takes two numbers, its dictionary and its content, followed by the font
// objects of its lines.
std::string makeUnembeddedFontPdf(const std::vector<std::vector<UnembeddedText>>& pages) {
    std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", ""};
    std::string kids;
    for (const std::vector<UnembeddedText>& lines : pages) {
        const std::size_t page = objects.size() + 1;
        kids += std::to_string(page) + " 0 R ";
        // Reserves the page and content slots before any font is appended, so the content is
        // always page+1 and the fonts start at page+2.
        objects.resize(objects.size() + 2);
        std::string fonts;
        std::string content = "0 g\n";
        for (std::size_t k = 0; k < lines.size(); ++k) {
            // objects.size()+1 is the number the first font object will get once it is appended.
            auto [font, shown] = unembeddedFont(lines[k], objects.size() + 1);
            fonts += " /F" + std::to_string(k) + " " + std::to_string(objects.size() + 1) + " 0 R";
            objects.insert(objects.end(), font.begin(), font.end());
            // Line k is set in font /Fk at size 20 and x 40. It sits unembeddedLineTop below the
            // 842-point top, moving down by unembeddedLineStep per line, and the result is
            // truncated to a whole number.
            content += "BT /F" + std::to_string(k) + " 20 Tf 40 " +
                       std::to_string(static_cast<int>(842 - unembeddedLineTop - unembeddedLineStep * k)) +
                       " Td " + shown + " Tj ET\n";
        }
        objects[page - 1] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font <<" +
                            fonts + " >> >> /Contents " + std::to_string(page + 1) + " 0 R >>";
        objects[page] = stream(content);
    }
    // /Count is the number of entries in `pages`; an empty list gives an empty tree.
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
    return assemblePdf(objects);
}

// Page i is object 4+2i with its content at 5+2i, and all pages share the Helvetica font in object
// 3. The first three slots are filled after the loop.
std::string makePdf(const std::vector<TestPage>& pages) {
    // 1 catalog, 2 pages, 3 font, then a page and its content per page.
    std::vector<std::string> objects(3);
    std::string kids;
    for (size_t i = 0; i < pages.size(); ++i) {
        const TestPage& page = pages[i];
        const size_t pageObject = 4 + i * 2;
        kids += std::to_string(pageObject) + " 0 R ";
        std::ostringstream content;
        if (page.blackBox) content << "0 0 0 rg 100 100 200 150 re f\n";
        // The text goes between the parentheses unchanged, so it must already be a valid literal
        // string. Its baseline is placed at height-100 in user space and is not shifted by
        // mediaBottom.
        if (!page.text.empty())
            content << "BT /F1 24 Tf 72 " << page.height - 100 << " Td (" << page.text << ") Tj ET\n";
        std::ostringstream pageDict;
        // The media box starts at (mediaLeft, mediaBottom) and spans width by height: with
        // mediaLeft 10 and width 100, x runs from 10 to 110.
        pageDict << "<< /Type /Page /Parent 2 0 R /MediaBox [" << page.mediaLeft << " " << page.mediaBottom
                 << " " << page.mediaLeft + page.width << " " << page.mediaBottom + page.height << "]";
        if (page.rotation != 0) pageDict << " /Rotate " << page.rotation;
        // A crop box is written only when exactly four numbers are given; any other count leaves
        // the page uncropped.
        if (page.cropBox.size() == 4) {
            pageDict << " /CropBox [" << page.cropBox[0] << " " << page.cropBox[1] << " " << page.cropBox[2]
                     << " " << page.cropBox[3] << "]";
        }
        pageDict << " /Resources << /Font << /F1 3 0 R >> >> /Contents " << pageObject + 1 << " 0 R >>";
        objects.push_back(pageDict.str());
        objects.push_back(stream(content.str()));
    }
    objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
    objects[2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    return assemblePdf(objects);
}

// Every page carries the same 40 lines of Helvetica at 10 points, with page p at object 4+2p and
// its content at 5+2p.
std::string makeLongTextPdf(int pages) {
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string kids;
    for (int page = 0; page < pages; ++page) {
        // TL sets 12-point leading, so each ' operator moves to the next line and shows one
        // string. The 40 lines run down from y 700.
        std::string text = "BT /F1 10 Tf 72 700 Td 12 TL";
        for (int line = 0; line < 40; ++line)
            text += " (Line " + std::to_string(line) + " of ordinary words) '";
        text += " ET";
        const int object = 4 + page * 2;
        kids += std::to_string(object) + " 0 R ";
        objects.push_back(
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R "
            ">> >> /Contents " +
            std::to_string(object + 1) + " 0 R >>");
        objects.push_back("<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text +
                          "\nendstream");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    return assemblePdf(objects);
}

// A one-page form with a text field "name" holding Ada and an unchecked check box "agree", whose
// /Yes and /Off appearances are objects 7 and 8. /NeedAppearances true asks the reader to build
// the text field's look, since the field has none of its own. /F 4 is the print flag.
std::string makeFormPdf() {
    return assemblePdf({
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R 6 0 R] /NeedAppearances true "
        "/DA (/Helv 12 Tf 0 g) /DR << /Font << /Helv 3 0 R >> >> >> >>",
        "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [5 0 R 6 0 R] >>",
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Ada) /Rect [72 700 300 724] /P 4 0 R "
        "/DA (/Helv 12 Tf 0 g) /F 4 >>",
        "<< /Type /Annot /Subtype /Widget /FT /Btn /T (agree) /V /Off /AS /Off /Rect [72 650 90 668] /P 4 0 "
        "R "
        "/F 4 /MK << >> /AP << /N << /Yes 7 0 R /Off 8 0 R >> >> >>",
        appearance("0 0 0 rg 2 2 14 14 re f"),
        appearance(""),
    });
}

// Declared ahead because makeFieldTreePdf uses it before its definition further down.
static std::string rectAt(int x, int y, int width, int height);

// The widgets carry no /T or /FT of their own, so a reader must follow /Parent links to name them;
// widget 10, for example, is reached through city, address and person. /Ff 49152 on pick sets the
// radio and no-toggle-to-off flags.
std::string makeFieldTreePdf() {
    const std::string widget = "<< /Type /Annot /Subtype /Widget /F 4 ";
    return assemblePdf({
        // 1-5: catalog, pages, font, two pages. Inheritable entries live only in the form.
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [6 0 R] /DA (/Helv 10 Tf 0 g) "
        "/DR << /Font << /Helv 3 0 R >> >> >> >>",
        "<< /Type /Pages /Kids [4 0 R 5 0 R] /Count 2 >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [9 0 R 11 0 R 12 0 R] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [10 0 R 13 0 R 14 0 R] >>",
        // 6-8: person, person.name, person.address
        "<< /T (person) /Kids [7 0 R 8 0 R 15 0 R] >>",
        "<< /T (name) /FT /Tx /V (Ada) /Parent 6 0 R /Kids [9 0 R] >>",
        "<< /T (address) /Parent 6 0 R /Kids [16 0 R] >>",
        // 9-10: the widgets of person.name (page 1) and person.address.city (page 2)
        widget + rectAt(72, 700, 200, 20) + " /Parent 7 0 R /P 4 0 R >>",
        widget + rectAt(72, 700, 200, 20) + " /Parent 16 0 R /P 5 0 R >>",
        // 11-12: a highlight on page 1 and its popup
        "<< /Type /Annot /Subtype /Highlight /Rect [72 600 200 620] /QuadPoints [72 620 200 620 72 600 200 "
        "600] "
        "/C [1 1 0] /Contents (Look here) /Popup 12 0 R /P 4 0 R >>",
        "<< /Type /Annot /Subtype /Popup /Parent 11 0 R /Rect [220 560 400 660] /P 4 0 R >>",
        // 13-15: the radio group person.pick, its second button on
        widget + rectAt(72, 600, 18, 18) +
            " /Parent 15 0 R /P 5 0 R /MK << >> /AS /Off /AP << /N << /A 17 0 R /Off 18 0 R >> >> >>",
        widget + rectAt(100, 600, 18, 18) +
            " /Parent 15 0 R /P 5 0 R /MK << >> /AS /B /AP << /N << /B 17 0 R /Off 18 0 R >> >> >>",
        "<< /T (pick) /FT /Btn /Ff 49152 /V /B /Parent 6 0 R /Kids [13 0 R 14 0 R] >>",
        // 16: person.address.city, read-only
        "<< /T (city) /FT /Tx /V (Paris) /Ff 1 /Parent 8 0 R /Kids [10 0 R] >>",
        appearance("0 0 0 rg 4 4 10 10 re f"),
        appearance(""),
    });
}

namespace {

// Returns the path if it exists and an empty path otherwise, so callers test .empty() instead of
// meeting a later open failure.
std::filesystem::path present(const std::filesystem::path& path) {
    return std::filesystem::exists(path) ? path : std::filesystem::path();
}

}  // namespace

// KIVO_CORPUS_DIR is a compile-time definition. corpus("") yields the folder itself, or an empty
// path when the folder is missing.
std::filesystem::path corpus(const std::string& name) {
    return present(std::filesystem::path(KIVO_CORPUS_DIR) / name);
}

std::filesystem::path repro(const std::string& name) {
    return present(std::filesystem::path(KIVO_REPRO_DIR) / name);
}

// Lists every .pdf directly inside the corpus and reproducer folders, skipping folders that are
// absent and files whose name is in leftOut.
std::vector<std::filesystem::path> everySampleAndReproducer(const std::set<std::string>& leftOut) {
    std::vector<std::filesystem::path> files;
    for (const std::filesystem::path& folder : {corpus(""), repro("")}) {
        if (folder.empty()) continue;
        // The scan is not recursive, and the extension test is case-sensitive, so a file ending in
        // .PDF is left out.
        for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.path().extension() == ".pdf" && !leftOut.contains(entry.path().filename().string()))
                files.push_back(entry.path());
        }
    }
    // Directory order is unspecified, so sorting gives every run the same order.
    std::sort(files.begin(), files.end());
    return files;
}

// Unlike ShortTempDir, this folder lies under the system temporary folder, which honours TMPDIR.
// mkdtemp replaces the six X's in place, and a failure aborts the run.
TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kivo-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// Truncates the file and writes the bytes unchanged; a failed open is not reported.
void writeFile(const std::filesystem::path& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary);
    out << contents;
}

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// ---- Form filling, overlays and page organisation

static std::string rectAt(int x, int y, int width, int height) {
    // Turns an origin and a size into corner form: rectAt(72, 700, 228, 24) gives /Rect [72 700
    // 300 724].
    return "/Rect [" + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(x + width) + " " +
           std::to_string(y + height) + "]";
}

// Closes the /DR font dictionary, the AcroForm and the catalog, so a caller opens both and writes
// its /Fields first. /Helv always refers to object 3, which must be the Helvetica font.
static const char* const kFormCatalogTail = " /DA (/Helv 12 Tf 0 g) /DR << /Font << /Helv 3 0 R >> >> >> >>";

// One page with fields of every kind. The field flags are 4096 multiline, 1 read-only, 65536 push
// button, 131072 combo box, 393216 combo with edit, 2097152 multi-select, and 49152 radio with no
// toggle to off. /MaxLen 3 caps "short" at three characters.
std::string makeFillFormPdf() {
    const std::string widget = "<< /Type /Annot /Subtype /Widget /P 4 0 R /F 4 /DA (/Helv 12 Tf 0 g) ";
    // Each radio kid has its own on-state name but starts at /Off, and the group's /V is /Off, so
    // no direction is chosen. Both kids share the appearances in objects 16 and 17.
    const auto radioKid = [](const std::string& state, int y) {
        return "<< /Type /Annot /Subtype /Widget /Parent 13 0 R /P 4 0 R /F 4 " + rectAt(72, y, 18, 18) +
               " /AS /Off /MK << >> /AP << /N << /" + state + " 16 0 R /Off 17 0 R >> >> >>";
    };
    // The radio group, object 13, is listed in /Fields but not in /Annots, while its two kids, 14
    // and 15, are listed in /Annots only.
    return assemblePdf({
        std::string(
            "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R 6 0 R 7 0 R 8 0 R 9 0 R 10 0 R "
            "11 0 R 12 0 R 13 0 R]") +
            kFormCatalogTail,
        "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [5 0 R 6 0 R 7 0 R 8 0 R 9 0 R 10 0 R "
        "11 0 R 12 0 R 14 0 R 15 0 R] >>",
        widget + "/FT /Tx /T (name) /Ff 4096 /V (Ada) " + rectAt(72, 700, 228, 48) + " >>",
        widget + "/FT /Tx /T (short) /MaxLen 3 /V (ab) " + rectAt(72, 650, 228, 24) + " >>",
        widget + "/FT /Tx /T (locked) /Ff 1 /V (fixed) " + rectAt(72, 600, 228, 24) + " >>",
        widget + "/FT /Btn /T (submit) /Ff 65536 /MK << /CA (Go) >> " + rectAt(72, 550, 100, 24) + " >>",
        widget + "/FT /Ch /T (answer) /Ff 131072 /Opt [(Yes) (No)] /V (No) " + rectAt(72, 500, 150, 24) +
            " >>",
        widget + "/FT /Ch /T (answerEdit) /Ff 393216 /Opt [(Yes) (No)] " + rectAt(72, 450, 150, 24) + " >>",
        widget + "/FT /Ch /T (colours) /Ff 2097152 /Opt [(Red) (Green) (Blue)] /V [(Red) (Blue)] /I [0 2] " +
            rectAt(72, 330, 150, 100) + " >>",
        widget +
            "/FT /Btn /T (agree) /V /Off /AS /Off /MK << >> /AP << /N << /Agreed 16 0 R /Off 17 0 R >> >> " +
            rectAt(72, 290, 18, 18) + " >>",
        "<< /FT /Btn /Ff 49152 /T (direction) /V /Off /Kids [14 0 R 15 0 R] >>",
        radioKid("North", 250),
        radioKid("South", 210),
        appearance("0 0 0 rg 2 2 14 14 re f"),
        appearance(""),
    });
}

// Three pages, objects 4 to 6, with fields whose widgets lie on several pages. "spread" has its
// first widget on the third page and its second on the first, and "kept" spans pages one and two.
// The radio groups are listed zeta before alpha, and "solo" is a field merged with its only
// widget.
std::string makeSpreadFormPdf() {
    const auto kid = [](int parent, int page, int y) {
        return "<< /Type /Annot /Subtype /Widget /Parent " + std::to_string(parent) + " 0 R /P " +
               std::to_string(page) + " 0 R /F 4 " + rectAt(72, y, 228, 24) + " >>";
    };
    // Each radio kid starts in its own on state, which matches its group's /V, and all kids share
    // appearances 20 and 21.
    const auto radioKid = [](int parent, const std::string& state, int y) {
        return "<< /Type /Annot /Subtype /Widget /Parent " + std::to_string(parent) + " 0 R /P 5 0 R /F 4 " +
               rectAt(72, y, 18, 18) + " /AS /" + state + " /MK << >> /AP << /N << /" + state +
               " 20 0 R /Off 21 0 R >> >> >>";
    };
    const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [";
    return assemblePdf({
        std::string("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [7 0 R 10 0 R 13 0 R 15 0 R 17 0 R "
                    "19 0 R]") +
            kFormCatalogTail,
        "<< /Type /Pages /Kids [4 0 R 5 0 R 6 0 R] /Count 3 >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        page + "9 0 R 11 0 R] >>",
        page + "12 0 R 14 0 R 16 0 R 18 0 R 19 0 R] >>",
        page + "8 0 R] >>",
        "<< /FT /Tx /T (spread) /V (old) /DA (/Helv 12 Tf 0 g) /Kids [8 0 R 9 0 R] >>",
        kid(7, 6, 700),
        kid(7, 4, 700),
        "<< /FT /Tx /T (kept) /V (keep me) /DA (/Helv 12 Tf 0 g) /Kids [11 0 R 12 0 R] >>",
        kid(10, 4, 600),
        kid(10, 5, 600),
        "<< /FT /Btn /Ff 49152 /T (zeta) /V /Z1 /Kids [14 0 R] >>",
        radioKid(13, "Z1", 500),
        "<< /FT /Btn /Ff 49152 /T (alpha) /V /A1 /Kids [16 0 R] >>",
        radioKid(15, "A1", 450),
        "<< /FT /Tx /T (gone) /V (bye) /DA (/Helv 12 Tf 0 g) /Kids [18 0 R] >>",
        kid(17, 5, 400),
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (solo) /V (solo) /DA (/Helv 12 Tf 0 g) /P 5 0 R /F 4 " +
            rectAt(72, 350, 228, 24) + " >>",
        appearance("0 0 0 rg 2 2 14 14 re f"),
        appearance(""),
    });
}

// A one-page form whose AcroForm carries an /XFA entry, a literal string of one empty element,
// beside an ordinary text field.
std::string makeXfaPdf() {
    return assemblePdf({
        std::string("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] /XFA (<xdp:xdp/>)") +
            kFormCatalogTail,
        "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [5 0 R] >>",
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Ada) /P 4 0 R /F 4 /DA (/Helv 12 Tf 0 g) " +
            rectAt(72, 700, 228, 24) + " >>",
    });
}

// /SigFlags 3 marks that signatures exist and that the file should only be appended to. The
// signature dictionary has an all-zero /ByteRange and a one-byte /Contents, so it covers no bytes
// of the file.
std::string makeSignedPdf() {
    return assemblePdf({
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /SigFlags 3 >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R] >>",
        "<< /Type /Annot /Subtype /Widget /FT /Sig /T (signature) /Rect [0 0 0 0] /P 3 0 R /V 5 0 R >>",
        "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [0 0 0 0] "
        "/Contents <00> >>",
    });
}

// A page with a text field (object 5), a signature widget (object 6) and a text note (object 7).
// Callers supply the widget's extra entries, the /Fields list, catalog entries placed after the
// AcroForm, and extra objects, which are numbered from 8 on.
std::string makeSignatureFieldPdf(const std::string& signatureEntries, const std::vector<std::string>& more,
                                  const std::string& fields, const std::string& catalogEntries) {
    // `fields` is written as given, so a caller lists the numbers it wants in the form; nothing
    // here adds 5 or 6.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [" + fields +
            "] /SigFlags 3 /DA (/Helv 12 Tf 0 g) "
            "/DR << /Font << /Helv 3 0 R >> >> >>" +
            catalogEntries + " >>",
        "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [5 0 R 6 0 R 7 0 R] >>",
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Ada) /P 4 0 R /F 4 /DA (/Helv 12 Tf 0 g) " +
            rectAt(72, 700, 228, 24) + " >>",
        "<< /Type /Annot /Subtype /Widget /FT /Sig /T (signature) /P 4 0 R /F 4 " + rectAt(72, 600, 228, 48) +
            " " + signatureEntries + " >>",
        "<< /Type /Annot /Subtype /Text /Contents (Kept note) /P 4 0 R " + rectAt(400, 700, 20, 20) + " >>",
    };
    objects.insert(objects.end(), more.begin(), more.end());
    return assemblePdf(objects);
}

// /Contents is inserted as given, so the caller supplies its delimiters, such as <...>. /ByteRange
// is always [0 10 20 10].
std::string signatureDictionary(const std::string& contents) {
    return "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [0 10 20 10] "
           "/Contents " +
           contents + " >>";
}

namespace {

using Bytes = std::string;

// Hashes the whole buffer in one call and returns the raw digest, 32 bytes for SHA-256; throws
// std::runtime_error on failure.
Bytes digest(const EVP_MD* kind, const Bytes& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), out, &length, kind, nullptr) != 1)
        throw std::runtime_error("digest");
    return Bytes(reinterpret_cast<const char*>(out), length);
}

// Encrypts with the cipher, without padding unless `pad`.
Bytes encrypt(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& iv, const Bytes& data,
              bool pad = false) {
    // The unique_ptr frees the context on every path, the throw included.
    std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> context(EVP_CIPHER_CTX_new(),
                                                                       EVP_CIPHER_CTX_free);
    // The 32 spare bytes leave room for the padding block that EVP_EncryptFinal_ex adds when `pad`
    // is set.
    Bytes out(data.size() + 32, '\0');
    int written = 0;
    int last = 0;
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    // An empty iv passes a null pointer, as ECB takes none.
    const auto* v = iv.empty() ? nullptr : reinterpret_cast<const unsigned char*>(iv.data());
    // Without padding, the input length must be a multiple of the block size, or the final step
    // fails and this throws.
    if (EVP_EncryptInit_ex(context.get(), cipher, nullptr, k, v) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), pad ? 1 : 0) != 1 ||
        EVP_EncryptUpdate(context.get(), reinterpret_cast<unsigned char*>(out.data()), &written,
                          reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(out.data()) + written, &last) !=
            1) {
        throw std::runtime_error("encrypt");
    }
    out.resize(static_cast<size_t>(written + last));
    return out;
}

// The password hash of the 256-bit standard security handler, revision 6.
Bytes passwordHash(const Bytes& password, const Bytes& salt, const Bytes& userKey) {
    // k starts as SHA-256 of the password, the salt and the user key. The user key is empty for
    // the user password and the 48-byte /U for the owner.
    Bytes k = digest(EVP_sha256(), password + salt + userKey);
    Bytes e;
    // At least 64 rounds run; after that, the loop goes on while the last byte of e exceeds round
    // minus 32. On the first check round is 0, so e.back() is not read while e is still empty.
    for (int round = 0; round < 64 || static_cast<unsigned char>(e.back()) > round - 32; ++round) {
        Bytes k1;
        // Sixty-four copies make k1's length a multiple of 16 whatever the part lengths, so
        // AES-128-CBC needs no padding.
        for (int i = 0; i < 64; ++i) k1 += password + k + userKey;
        // The key is k's first 16 bytes and the IV its next 16, which works for the 32-, 48- and
        // 64-byte digests alike.
        e = encrypt(EVP_aes_128_cbc(), k.substr(0, 16), k.substr(16, 16), k1);
        int sum = 0;
        for (int i = 0; i < 16; ++i) sum += static_cast<unsigned char>(e[static_cast<size_t>(i)]);
        // The sum of e's first 16 bytes modulo 3 picks SHA-256, SHA-384 or SHA-512 for the next k.
        const EVP_MD* kinds[] = {EVP_sha256(), EVP_sha384(), EVP_sha512()};
        k = digest(kinds[sum % 3], e);
    }
    // Only the first 32 bytes are kept, whichever digest produced k last.
    return k.substr(0, 32);
}

// Writes lowercase hex in angle brackets, a PDF hex string: bytes 0x0a 0xff become <0aff>.
std::string hex(const Bytes& bytes) {
    std::string out = "<";
    for (const char c : bytes) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(c));
        out += pair;
    }
    return out + ">";
}

}  // namespace

// Builds a one-page file encrypted with AES-256 under revision 6, with an empty user password and
// the owner password "owner", so it opens without asking. Every entry of the encryption dictionary
// is derived from the fixed 32-byte file key below.
std::string makeUnkeptEncryptedPdf() {
    const Bytes fileKey(32, '\x5a');
    const Bytes zeroIv(16, '\0');
    const Bytes userSalts = "uvalsaltukeysalt";
    const Bytes ownerSalts = "ovalsaltokeysalt";
    const Bytes owner = "owner";
    // /U is the hash of the empty password with the first 8 salt bytes, followed by all 16 salt
    // bytes, 48 bytes in all; a reader checks a user password against it.
    const Bytes u = passwordHash("", userSalts.substr(0, 8), "") + userSalts;
    // /UE wraps the 32-byte file key with AES-256-CBC, a zero IV and no padding, under the hash
    // made with the last 8 salt bytes.
    const Bytes ue = encrypt(EVP_aes_256_cbc(), passwordHash("", userSalts.substr(8), ""), zeroIv, fileKey);
    // The owner entries do the same with the owner password, and the full 48-byte /U joins each
    // hash.
    const Bytes o = passwordHash(owner, ownerSalts.substr(0, 8), u) + ownerSalts;
    const Bytes oe =
        encrypt(EVP_aes_256_cbc(), passwordHash(owner, ownerSalts.substr(8), u), zeroIv, fileKey);
    // P = -4 (every permission), little-endian, then "T" (metadata encrypted) and "adb".
    const Bytes perms =
        encrypt(EVP_aes_256_ecb(), fileKey, "", Bytes("\xfc\xff\xff\xff\xff\xff\xff\xffTadb\0\0\0\0", 16));

    // An AESV3 stream holds its 16-byte IV followed by the padded ciphertext.
    const Bytes contentIv = "content-iv-16byt";
    const Bytes content = contentIv + encrypt(EVP_aes_256_cbc(), fileKey, contentIv,
                                              "BT /F1 24 Tf 72 692 Td (Hello PDF) Tj ET", true);
    std::string pdf = assemblePdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 "
        "R >> >> "
        ">>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Filter /Standard /V 5 /R 6 /Length 256 /P -4 /StmF /StdCF /StrF /StdCF "
        "/CF << /StdCF << /CFM /AESV3 /AuthEvent /DocOpen /Length 32 >> >> "
        "/U 7 0 R /UE " +
            hex(ue) + " /O " + hex(o) + " /OE " + hex(oe) + " /Perms " + hex(perms) + " >>",
        hex(u),
    });
    // The first "/Root 1 0 R" is the trailer's, since no object body contains it. The trailer
    // follows the table, so inserting /Encrypt and /ID there moves no recorded offset.
    const std::string root = "/Root 1 0 R";
    pdf.replace(pdf.find(root), root.size(),
                root +
                    " /Encrypt 6 0 R /ID [<00112233445566778899aabbccddeeff> "
                    "<00112233445566778899aabbccddeeff>]");
    return pdf;
}

// The page draws form X `draws` times, and X holds about four million "1 w" operators. The cost of
// drawing therefore grows with `draws`, while the file stays small because the 16 MiB of operators
// are deflated once.
std::string makeSlowPagePdf(int draws) {
    std::string operators;
    for (int i = 0; i < 4 * 1024 * 1024; ++i) operators += "1 w ";
    const std::string packed = deflated(operators);
    std::string drawing;
    for (int i = 0; i < draws; ++i) drawing += "/X Do ";
    return assemblePdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
        "/Resources << /XObject << /X 5 0 R >> >> >>",
        stream(drawing),
        "<< /Type /XObject /Subtype /Form /BBox [0 0 200 200] /Filter /FlateDecode /Length " +
            std::to_string(packed.size()) + " >>\nstream\n" + packed + "\nendstream",
    });
}

// Each level has two fields, a<level> and b<level>, and both list the same two fields of the next
// level as kids; the last level lists widget 4 twice. With levels 2 there are 4 plus 4 objects,
// yet walking down from /Fields meets the widget 2 × 2 × 2 = 8 times, a count that doubles per
// level while the file grows by two objects.
std::string makeFieldLatticePdf(int levels) {
    // 1 catalog, 2 pages, 3 page, 4 the widget, then two fields per level from 5 on.
    const auto field = [](int level, int which) { return std::to_string(5 + 2 * level + which) + " 0 R"; };
    std::vector<std::string> objects{
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [" + field(0, 0) + " " + field(0, 1) + "] >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [4 0 R] >>",
        "<< /Type /Annot /Subtype /Widget /FT /Tx /Rect [20 20 180 60] /P 3 0 R >>",
    };
    for (int level = 0; level < levels; ++level) {
        // field(level, which) is object 5+2·level+which, so each level's pair sits right after the
        // previous level's pair.
        const std::string kids =
            level + 1 < levels ? field(level + 1, 0) + " " + field(level + 1, 1) : std::string("4 0 R 4 0 R");
        for (const char* name : {"a", "b"})
            objects.push_back("<< /T (" + std::string(name) + std::to_string(level) + ") /Kids [" + kids +
                              "] >>");
    }
    return assemblePdf(objects);
}

}  // namespace kivo::testing
