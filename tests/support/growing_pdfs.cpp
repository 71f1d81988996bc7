#include "growing_pdfs.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "test_pdfs.hpp"

namespace kivo::testing {
namespace {

std::string ref(int number) { return std::to_string(number) + " 0 R"; }

std::string stream(const std::string& dictionary, const std::string& content) {
    return "<< " + dictionary + " /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
           "\nendstream";
}

std::string numbered(const char* prefix, int i) { return prefix + std::to_string(i); }

// Object numbers of the files below: 1 catalog, 2 page tree, 3 page 1, 4 its content, 5 its font.
const std::string pageContent = "BT /F1 24 Tf 72 700 Td (Growing) Tj ET 100 100 200 150 re f";
const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

std::string onePage(const std::string& extra) {
    return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
           "/Resources << /Font << /F1 5 0 R >> >> " +
           extra + " >>";
}

// Catalog, page tree and page 1 with `pageExtra` in its dictionary; objects from 6 on follow.
std::vector<std::string> start(const std::string& catalogExtra, const std::string& pageExtra) {
    return {"<< /Type /Catalog /Pages 2 0 R " + catalogExtra + " >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", onePage(pageExtra), stream("", pageContent), font};
}

std::string list(int first, int count) {
    std::string out = "[";
    for (int i = 0; i < count; ++i) out += ref(first + i) + " ";
    return out + "]";
}

std::string rectAt(int i) {
    const int x = 20 + (i % 40) * 14, y = 40 + (i / 40) % 50 * 14;
    return "[" + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(x + 12) + " " +
           std::to_string(y + 12) + "]";
}

// A radio group of `n` widgets whose /Opt lists `n` labels, each widget on in the state of its index.
std::string radioOptions(int n) {
    const int firstWidget = 8;
    auto objects = start("/AcroForm << /Fields [6 0 R] >>", "/Annots " + list(firstWidget, n));
    std::string labels;
    for (int i = 0; i < n; ++i) labels += "(" + numbered("o", i) + ") ";
    objects.push_back("<< /FT /Btn /Ff 49152 /T (r) /V /Off /Opt [" + labels + "] /Kids " +
                      list(firstWidget, n) + " >>");
    objects.push_back(stream("/Type /XObject /Subtype /Form /BBox [0 0 12 12]", "0 0 12 12 re f"));
    for (int i = 0; i < n; ++i) {
        objects.push_back("<< /Type /Annot /Subtype /Widget /Parent 6 0 R /Rect " + rectAt(i) +
                          " /AS /Off /AP << /N << /" + std::to_string(i) + " 7 0 R /Off 7 0 R >> >> >>");
    }
    return assemblePdf(objects);
}

// A combo box and a list box, each of `n` options.
std::string choiceOptions(int n) {
    std::string labels;
    for (int i = 0; i < n; ++i) labels += "[(" + numbered("e", i) + ") (" + numbered("o", i) + ")] ";
    auto objects =
        start("/AcroForm << /Fields [6 0 R 7 0 R] /DA (/Helv 10 Tf 0 g) >>", "/Annots [6 0 R 7 0 R]");
    objects.push_back("<< /Type /Annot /Subtype /Widget /FT /Ch /Ff 131072 /T (c) /V (e0) /Opt [" + labels +
                      "] /Rect [72 600 272 620] /DA (/Helv 10 Tf 0 g) >>");
    objects.push_back("<< /Type /Annot /Subtype /Widget /FT /Ch /T (l) /V (e1) /Opt [" + labels +
                      "] /Rect [72 300 272 500] /DA (/Helv 10 Tf 0 g) >>");
    return assemblePdf(objects);
}

// `n` text fields, each its own widget, listed side by side in /Fields.
std::string wideFieldTree(int n) {
    auto objects =
        start("/AcroForm << /Fields " + list(6, n) + " /DA (/Helv 8 Tf 0 g) >>", "/Annots " + list(6, n));
    for (int i = 0; i < n; ++i) {
        objects.push_back("<< /Type /Annot /Subtype /Widget /FT /Tx /T (" + numbered("t", i) + ") /V (" +
                          numbered("v", i) + ") /Rect " + rectAt(i) + " >>");
    }
    return assemblePdf(objects);
}

// Fields `n` deep, each the only kid of the one above, with one widget at the bottom.
std::string deepFieldTree(int n) {
    const int widget = 6 + n;
    auto objects = start("/AcroForm << /Fields [6 0 R] >>", "/Annots [" + ref(widget) + "]");
    for (int i = 0; i < n; ++i) {
        objects.push_back("<< /T (" + numbered("f", i) + ") /Kids [" + ref(7 + i) + "]" +
                          (i > 0 ? " /Parent " + ref(5 + i) : "") + " >>");
    }
    objects.push_back("<< /Type /Annot /Subtype /Widget /FT /Tx /Parent " + ref(widget - 1) +
                      " /Rect [72 72 272 92] >>");
    return assemblePdf(objects);
}

// `n` fields that all list the same three widgets, which name the first of them their parent.
std::string sharedKids(int n) {
    const int firstParent = 9;
    auto objects =
        start("/AcroForm << /Fields " + list(firstParent, n) + " >>", "/Annots [6 0 R 7 0 R 8 0 R]");
    for (int i = 0; i < 3; ++i) {
        objects.push_back("<< /Type /Annot /Subtype /Widget /Parent " + ref(firstParent) + " /Rect " +
                          rectAt(i) + " >>");
    }
    for (int i = 0; i < n; ++i)
        objects.push_back("<< /FT /Tx /T (" + numbered("s", i) + ") /Kids [6 0 R 7 0 R 8 0 R] >>");
    return assemblePdf(objects);
}

// Page 1 lists `n` squares with a note each.
std::string longAnnotationList(int n) {
    auto objects = start("", "/Annots " + list(6, n));
    for (int i = 0; i < n; ++i) {
        objects.push_back("<< /Type /Annot /Subtype /Square /C [1 0 0] /Rect " + rectAt(i) + " /Contents (" +
                          numbered("n", i) + ") >>");
    }
    return assemblePdf(objects);
}

// `n` pages that share one list of eight annotations.
std::string sharedAnnotationList(int n) {
    const int firstPage = 14;
    std::vector<std::string> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids " + list(firstPage, n) + " /Count " + std::to_string(n) + " >>",
        "[6 0 R 7 0 R 8 0 R 9 0 R 10 0 R 11 0 R 12 0 R 13 0 R]", stream("", pageContent), font};
    for (int i = 0; i < 8; ++i) {
        objects.push_back("<< /Type /Annot /Subtype /Square /C [0 0 1] /Rect " + rectAt(i) + " /Contents (" +
                          numbered("s", i) + ") >>");
    }
    for (int i = 0; i < n; ++i) {
        objects.push_back(
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
            "/Resources << /Font << /F1 5 0 R >> >> /Annots 3 0 R >>");
    }
    return assemblePdf(objects);
}

// `n` outline items: side by side, each below the one before, or side by side with the last leading
// back to the first.
std::string outline(int n, bool deep, bool loop) {
    auto objects = start("/Outlines 6 0 R /PageMode /UseOutlines", "");
    objects.push_back("<< /Type /Outlines /First 7 0 R /Last " + ref(deep ? 7 : 6 + n) + " /Count " +
                      std::to_string(n) + " >>");
    for (int i = 0; i < n; ++i) {
        const int self = 7 + i;
        const bool last = i + 1 == n;
        std::string item = "<< /Title (" + numbered("Item ", i) + ") /Dest [3 0 R /XYZ 0 792 0] /Parent " +
                           ref(deep ? (i == 0 ? 6 : self - 1) : 6);
        if (deep) {
            if (!last) item += " /First " + ref(self + 1) + " /Last " + ref(self + 1) + " /Count 1";
        } else {
            if (i > 0) item += " /Prev " + ref(self - 1);
            if (!last || loop) item += " /Next " + ref(last ? 7 : self + 1);
        }
        objects.push_back(item + " >>");
    }
    return assemblePdf(objects);
}
std::string longOutline(int n) { return outline(n, false, false); }
std::string deepOutline(int n) { return outline(n, true, false); }
std::string loopingOutline(int n) { return outline(n, false, true); }

// A tree of `n` named destinations, sixteen to a leaf, and a link to one of them.
std::string nameTree(int n) {
    const int leaves = (n + 15) / 16;
    const int firstLeaf = 8;
    auto objects = start("/Names << /Dests 6 0 R >>", "/Annots [7 0 R]");
    objects.push_back("<< /Kids " + list(firstLeaf, leaves) + " >>");
    objects.push_back("<< /Type /Annot /Subtype /Link /Rect [72 72 172 92] /Dest (d00000) >>");
    char key[16];
    for (int leaf = 0; leaf < leaves; ++leaf) {
        std::string names;
        const int first = leaf * 16, last = std::min(n, first + 16) - 1;
        for (int i = first; i <= last; ++i) {
            std::snprintf(key, sizeof key, "d%05d", i);
            names += std::string("(") + key + ") [3 0 R /XYZ 0 " + std::to_string(i % 792) + " 0] ";
        }
        std::string limits = "[(";
        std::snprintf(key, sizeof key, "d%05d", first);
        limits += std::string(key) + ") (";
        std::snprintf(key, sizeof key, "d%05d", last);
        limits += std::string(key) + ")]";
        objects.push_back("<< /Limits " + limits + " /Names [" + names + "] >>");
    }
    return assemblePdf(objects);
}

// Page 1 draws a form that draws the next, `n` deep.
std::string nestedForms(int n) {
    auto objects = start("", "");
    objects[2] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> /XObject << /X 6 0 R >> >> >>";
    objects[3] = stream("", pageContent + " /X Do");
    for (int i = 0; i < n; ++i) {
        const bool last = i + 1 == n;
        objects.push_back(
            stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792]" +
                       (last ? std::string() : " /Resources << /XObject << /X " + ref(7 + i) + " >> >>"),
                   last ? "0 0 1 rg 300 300 20 20 re f" : "1 0 0 1 0.1 0.1 cm /X Do"));
    }
    return assemblePdf(objects);
}

std::string pageObject(int parent) {
    return "<< /Type /Page /Parent " + ref(parent) +
           " /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>";
}

// `n` pages side by side under the root.
std::string widePageTree(int n) {
    std::vector<std::string> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids " + list(6, n) + " /Count " + std::to_string(n) + " >>", "<< >>",
        stream("", pageContent), font};
    for (int i = 0; i < n; ++i) objects.push_back(pageObject(2));
    return assemblePdf(objects);
}

// `n` levels of page tree nodes, each holding a page and the next level.
std::string deepPageTree(int n) {
    // Node i is object 6 + 2i, its page 7 + 2i; the root (2) holds the first node.
    std::vector<std::string> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count " + std::to_string(n + 1) + " >>", pageObject(2),
        stream("", pageContent), font};
    for (int i = 0; i < n; ++i) {
        const int node = 6 + 2 * i, parent = i == 0 ? 2 : node - 2;
        const bool last = i + 1 == n;
        objects.push_back("<< /Type /Pages /Parent " + ref(parent) + " /Kids [" + ref(node + 1) +
                          (last ? "" : " " + ref(node + 2)) + "] /Count " + std::to_string(n - i) + " >>");
        objects.push_back(pageObject(node));
    }
    return assemblePdf(objects);
}

// The one-page file, then `n` updates appended, each a section of its own with /Prev to the one before,
// each drawing the page's content anew.
std::string crossReferenceChain(int n) {
    std::string file = assemblePdf(start("", ""));
    std::size_t previous = std::stoul(file.substr(file.rfind("startxref\n") + 10));
    for (int i = 0; i < n; ++i) {
        const std::size_t at = file.size();
        file += "4 0 obj\n" +
                stream("", pageContent + " 0 0 1 rg " + std::to_string(i % 500) + " 10 5 5 re f") +
                "\nendobj\n";
        const std::size_t xref = file.size();
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", at);
        file += std::string("xref\n4 1\n") + line + "trailer\n<< /Size 6 /Root 1 0 R /Prev " +
                std::to_string(previous) + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
        previous = xref;
    }
    return file;
}

// Page 1 lists `n` squares that live in object streams of a hundred, read through a cross-reference
// stream.
std::string objectStreams(int n) {
    const int firstAnnotation = 6;
    std::vector<std::string> objects = start("", "/Annots " + list(firstAnnotation, n));
    for (int i = 0; i < n; ++i)
        objects.push_back("<< /Type /Annot /Subtype /Square /C [0 1 0] /Rect " + rectAt(i) + " >>");
    return assemblePackedPdf(objects, false);
}

// One highlight whose /QuadPoints mark `n` words.
std::string longArray(int n) {
    std::string quads;
    for (int i = 0; i < n; ++i) {
        const int x = 20 + (i % 50) * 11, y = 700 - (i / 50) % 60 * 11;
        quads += std::to_string(x) + " " + std::to_string(y + 10) + " " + std::to_string(x + 10) + " " +
                 std::to_string(y + 10) + " " + std::to_string(x) + " " + std::to_string(y) + " " +
                 std::to_string(x + 10) + " " + std::to_string(y) + " ";
    }
    auto objects = start("", "/Annots [6 0 R]");
    objects.push_back("<< /Type /Annot /Subtype /Highlight /C [1 1 0] /Rect [0 0 612 792] /QuadPoints [" +
                      quads + "] >>");
    return assemblePdf(objects);
}

// Page 1's graphics states: a dictionary of `n` entries, each drawn with once.
std::string longDictionary(int n) {
    std::string states, content = pageContent;
    for (int i = 0; i < n; ++i) {
        states += "/" + numbered("G", i) + " << /CA 0.5 /ca 0." + std::to_string(1 + i % 9) + " >> ";
        content += " /" + numbered("G", i) + " gs";
    }
    auto objects = start("", "");
    objects[2] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> /ExtGState << " +
        states + ">> >> >>";
    objects[3] = stream("", content + " 0 0 1 rg 10 10 50 50 re f");
    return assemblePdf(objects);
}

// A note whose text is `n` lines.
std::string longNote(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += numbered("line ", i) + "\\n";
    auto objects = start("", "/Annots [6 0 R]");
    objects.push_back("<< /Type /Annot /Subtype /Text /Rect [500 700 520 720] /Contents (" + text + ") >>");
    return assemblePdf(objects);
}

// Page 1 shows one string of `n` letters.
std::string longShownString(int n) {
    std::string letters;
    for (int i = 0; i < n; ++i) letters.push_back(static_cast<char>('a' + i % 26));
    auto objects = start("", "");
    objects[3] = stream("", pageContent + " BT /F1 4 Tf 10 20 Td (" + letters + ") Tj ET");
    return assemblePdf(objects);
}

// One ink drawing of `n` strokes, drawn by the reader.
std::string inkStrokes(int n) {
    std::string strokes;
    for (int i = 0; i < n; ++i) {
        const int x = 20 + (i % 50) * 11, y = 700 - (i / 50) % 60 * 11;
        strokes += "[" + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(x + 5) + " " +
                   std::to_string(y + 8) + " " + std::to_string(x + 10) + " " + std::to_string(y) + "] ";
    }
    auto objects = start("", "/Annots [6 0 R]");
    objects.push_back(
        "<< /Type /Annot /Subtype /Ink /C [0 0 1] /BS << /W 1 >> /Rect [10 10 600 780] /InkList [" + strokes +
        "] >>");
    return assemblePdf(objects);
}

// Page 1 shows a word in each of `n` fonts.
std::string manyFonts(int n) {
    std::string fonts, content = "BT";
    static const char* faces[] = {"Helvetica", "Times-Roman", "Courier", "Helvetica-Bold", "Times-Italic"};
    for (int i = 0; i < n; ++i) {
        fonts += "/" + numbered("F", i) + " " + ref(6 + i) + " ";
        content += " /" + numbered("F", i) + " 6 Tf " +
                   (i == 0        ? "20 760"
                    : i % 60 == 0 ? "60 720"
                                  : "0 -12") +
                   " Td (w" + std::to_string(i) + ") Tj";
    }
    auto objects = start("", "");
    objects[2] =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << " +
        fonts + ">> >> >>";
    objects[3] = stream("", content + " ET");
    for (int i = 0; i < n; ++i)
        objects.push_back(std::string("<< /Type /Font /Subtype /Type1 /BaseFont /") + faces[i % 5] + " >>");
    return assemblePdf(objects);
}

}  // namespace

const std::vector<GrowingFamily>& growingFamilies() {
    // Where the time of the form families goes: FORM_OnAfterLoadPage, the first field call after a
    // change, and PDFium writing the file whole.
    static const char* const formBuilt =
        "PDFium builds its form again after each load and change, at a cost that grows faster than its "
        "fields";
    static const std::vector<GrowingFamily> families = {
        {"radio group over a long /Opt", 250, radioOptions, "r", "o1"},
        {"choice fields with a long /Opt", 250, choiceOptions, "c", "o3"},
        {"field tree wide", 200, wideFieldTree, "t1", "x", formBuilt},
        {"field tree deep", 500, deepFieldTree, nullptr, nullptr, formBuilt},
        {"kids shared by many fields", 500, sharedKids, "s0", "x", formBuilt},
        {"long annotation list", 64, longAnnotationList},
        {"annotation list shared by many pages", 250, sharedAnnotationList},
        {"outline long", 1000, longOutline},
        {"outline deep", 1000, deepOutline},
        {"outline looping", 2000, loopingOutline},
        {"name tree", 4000, nameTree},
        {"nested form XObjects", 1000, nestedForms},
        {"page tree wide", 1000, widePageTree},
        {"page tree deep", 200, deepPageTree, nullptr, nullptr,
         "PDFium walks up to the root for each page's inherited size and turn; past 1,024 levels it refuses"},
        {"chain of cross-reference sections", 500, crossReferenceChain},
        {"object streams", 400, objectStreams},
        {"long array", 2000, longArray},
        {"long dictionary", 2000, longDictionary},
        {"long note", 1000, longNote, nullptr, nullptr,
         "PDFium lays a note's text out in the popup it makes for it, line after line"},
        {"long string shown", 4000, longShownString},
        {"ink with many strokes", 2000, inkStrokes},
        {"many fonts on one page", 500, manyFonts},
    };
    return families;
}

}  // namespace kivo::testing
