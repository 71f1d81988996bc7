// The count of a walk that follows every path of a field tree, as PDFium's form code walks it: one
// too low lets a 2 KB file hold the engine for minutes, one too high leaves a sound form unfillable.

#include "session/field_tree.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_pdfs.hpp"

namespace kivo {
namespace {

// A catalog whose form lists `fields` (references), a page, then `nodes` numbered from 4 on.
std::string formFile(const std::string& fields, const std::vector<std::string>& nodes) {
    std::vector<std::string> objects{
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [" + fields + "] >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
    };
    objects.insert(objects.end(), nodes.begin(), nodes.end());
    return testing::assemblePdf(objects);
}

// Field 4 lists the next one twice, and so on for `levels` levels down to a widget.
std::string repeatedKids(int levels) {
    std::vector<std::string> nodes;
    for (int level = 0; level < levels; ++level) {
        const std::string kid = std::to_string(5 + level) + " 0 R";
        nodes.push_back("<< /T (f" + std::to_string(level) + ") /Kids [" + kid + " " + kid + "] >>");
    }
    nodes.push_back("<< /Type /Annot /Subtype /Widget /FT /Tx /Rect [0 0 10 10] >>");
    return formFile("4 0 R", nodes);
}

std::string chain(int depth) {
    std::vector<std::string> nodes;
    for (int level = 0; level < depth; ++level)
        nodes.push_back("<< /T (f" + std::to_string(level) + ") /Kids [" + std::to_string(5 + level) +
                        " 0 R] >>");
    nodes.push_back("<< /Type /Annot /Subtype /Widget /FT /Tx /Rect [0 0 10 10] >>");
    return formFile("4 0 R", nodes);
}

TEST(FieldTree, CountsTheVisitsOfEveryPathAndTellsALattice) {
    const std::string widget = "<< /Type /Annot /Subtype /Widget /FT /Tx /Rect [0 0 10 10] /Parent 4 0 R >>";
    struct Case {
        const char* name;
        std::string file;
        std::size_t nodes;
        std::uint64_t visits;
        bool lattice;
    };
    const Case cases[] = {
        {"no form", testing::makePdf(), 0, 0, false},
        {"a field with two widgets", formFile("4 0 R", {"<< /T (f) /Kids [5 0 R 6 0 R] >>", widget, widget}),
         3, 3, false},
        // Common in files from the wild, and cheap for PDFium.
        {"a kid listed in /Fields as well", formFile("4 0 R 5 0 R", {"<< /T (f) /Kids [5 0 R] >>", widget}),
         2, 3, false},
        {"a kid listed twice by its field", formFile("4 0 R", {"<< /T (f) /Kids [5 0 R 5 0 R] >>", widget}),
         2, 3, false},
        // Each path is cut at FieldTree::maxDepth, as PDFium cuts its own.
        {"a field that lists its parent",
         formFile("4 0 R", {"<< /T (f) /Kids [5 0 R] >>", "<< /T (g) /Kids [4 0 R] >>"}), 2, 64, false},
        {"a chain deeper than any path is followed", chain(5000), 5001, 64, false},
        {"kids repeated ten levels down", repeatedKids(10), 11, 2047, false},
        {"kids repeated twelve levels down", repeatedKids(12), 13, 8191, true},
        {"kids repeated forty levels down", repeatedKids(40), 41, FieldTree::visitLimit, true},
        // Two fields a level sharing the two below: 2 + 4 + ... + 2^20 fields, and 2^21 widgets.
        {"a lattice twenty levels deep", testing::makeFieldLatticePdf(20), 41, (std::uint64_t{1} << 22) - 2,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FieldTree::Paths paths = FieldTree::paths(testing::bytesOf(c.file));
        EXPECT_EQ(paths.nodes, c.nodes);
        EXPECT_EQ(paths.visits, c.visits);
        EXPECT_EQ(paths.lattice(), c.lattice);
    }
}

}  // namespace
}  // namespace kivo
