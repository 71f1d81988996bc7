#pragma once

// What readers other than the worker make of a file it wrote: qpdf and poppler's command-line
// tools, run as a person would run them.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kivo::testing {

struct ToolRun {
    int status = -1;
    std::string output;
};

// `program` (with its options) on `file`, standard error folded into the output unless left out.
ToolRun runTool(const std::string& program, const std::filesystem::path& file, bool withErrors = true);
bool haveTool(const char* name);
// Whether qpdf and pdfinfo are both installed.
bool haveOutsideReaders();

// "sound, N pages" when qpdf's check passes and pdfinfo counts N pages, or why not.
std::string outsideView(const std::filesystem::path& file);
// The page count pdfinfo reports, or -1 when it refuses the file.
int popplerPageCount(const std::filesystem::path& file);

// Each page's turn in degrees as pdfinfo reads it, in page order; empty when it refuses the file.
std::vector<int> popplerRotations(const std::filesystem::path& file);

// The fields qpdf lists, one entry for each widget of each: its full name and its value as qpdf
// writes it ("u:" before text, a slash before a name); empty when qpdf refuses the file.
std::vector<std::pair<std::string, std::string>> qpdfFieldValues(const std::filesystem::path& file);

// Each signature field poppler's pdfsig finds, in its order, as "name: signed" or "name: not signed"; or
// one entry "pdfsig refuses it: ..." when it cannot read the file.
std::vector<std::string> popplerSignatures(const std::filesystem::path& file);

// Each page's annotations as qpdf reads them, "page:Subtype" (pages counted from 1) in page
// order, popups left out; or one entry "qpdf refuses it: ..." when qpdf cannot read the file.
std::vector<std::string> qpdfAnnotations(const std::filesystem::path& file);

// Each annotation of each page as qpdf reads it, "page: dictionary" (pages counted from 1) in page order,
// its dictionary as qpdf's JSON writes it but for its appearance, whose objects are the writer's to
// number (only "present" stands for it), and its numbers, each written as the value it reads as. Or one entry
// "qpdf refuses it: ..." when qpdf cannot read the file.
std::vector<std::string> qpdfAnnotationDictionaries(const std::filesystem::path& file);

// Each text box (FreeText annotation) as qpdf reads it, in page order: its contents, the lines its
// normal appearance shows (the codes of a font with a ToUnicode map read through it, others as
// Latin-1), and the fonts that appearance names, each "/BaseFont /Encoding" (a subset's name without
// its tag), a composite font's followed by whether its font file is embedded and whether it maps
// its codes to text ("/DejaVuSans /Identity-H embedded with ToUnicode"), joined by "; "; and its rectangle.
struct TextBoxAsRead {
    int page = 0;
    std::string contents;
    std::vector<std::string> drawn;
    std::string font;
    // Its /Rect's numbers as written.
    std::vector<double> rect;
};
std::vector<TextBoxAsRead> qpdfTextBoxes(const std::filesystem::path& file);

// The text pdftotext reads on page `page` (counted from 1) in the area `width` by `height` points whose
// top left corner is `left`, `top` points from the top left of the page as shown: the marks it sets
// around text read from the right and the white space that ends it left out.
std::string popplerText(const std::filesystem::path& file, int page, double left, double top, double width,
                        double height);

// A page as pdftoppm draws it, in shades of grey from 0 (black), one byte a pixel in rows from the top;
// empty when it draws nothing.
struct GreyPage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};
GreyPage popplerGreyPage(const std::filesystem::path& file, int page, int dpi);

}  // namespace kivo::testing
