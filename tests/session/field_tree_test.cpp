// The count of a walk that follows every path of a field tree, as PDFium's form code walks it: one
// too low lets a 2 KB file hold the engine for minutes, one too high leaves a sound form unfillable.

#include "session/field_tree.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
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

std::string widget(const std::string& extra) {
    return "<< /Type /Annot /Subtype /Widget /Rect [0 0 10 10] /P 4 0 R " + extra + " >>";
}

// The kids PDFium cannot place (no /Parent, or one naming no object) take their name, type and value from
// the fields that list them, however the tree above them is linked; a kid listed twice is read once.
TEST(FieldTree, AWidgetWithNoParentIsNamedByTheFieldsListingIt) {
    const std::string file = testing::assemblePdf({
        "<< /Type /Catalog /Pages 3 0 R /AcroForm 2 0 R >>",
        "<< /Fields [5 0 R 9 0 R 11 0 R 15 0 R 16 0 R] >>",
        "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 200 200] /Annots [7 0 R 8 0 R 10 0 R 12 0 R 13 0 R 16 0 "
        "R] "
        ">>",
        // 5 "person" (text, Ada, flags 2) > 6 "name" > widgets 7 (no /Parent) and 8 (placed)
        "<< /T (person) /FT /Tx /V (Ada) /Ff 2 /Kids [6 0 R] >>",
        "<< /T (name) /Parent 5 0 R /Kids [7 0 R 8 0 R] >>",
        widget("/AS /Yes /AP << /N << /Off 17 0 R /Yes 17 0 R >> >>"),
        widget("/Parent 6 0 R"),
        // 9 "orphan" (choice) lists its widget 10 twice; 10's /Parent names an object the file lacks.
        "<< /T (orphan) /FT /Ch /V (b) /Opt [(a) [(x) (b)]] /Kids [10 0 R 10 0 R] >>",
        widget("/Parent 99 0 R"),
        // 11 "outer" > 14 "inner", which names no parent either > widget 12
        "<< /T (outer) /FT /Btn /Kids [14 0 R] >>",
        widget(""),
        // 15 and 16 both show "dup": 15 through its widget 13, 16 a field merged with its widget.
        widget("/Parent 15 0 R"),
        "<< /T (inner) /Kids [12 0 R] >>",
        "<< /T (dup) /FT /Tx /Kids [13 0 R] >>",
        widget("/T (dup) /FT /Tx"),
        "<< /Length 0 >>\nstream\n\nendstream",
    });
    const FieldTree::Reading reading = FieldTree::read(testing::bytesOf(file));

    std::vector<std::string> unparented;
    for (const auto& [number, w] : reading.unparented) {
        std::string options;
        if (w.options) {
            for (const std::string& option : *w.options) options += "|" + option;
        }
        unparented.push_back(std::to_string(number) + " " + w.name + " " + w.fieldType + " " +
                             std::to_string(w.flags) + " '" + w.value + "' " + options + " on=" + w.onState +
                             " shown=" + w.shownState);
    }
    EXPECT_EQ(unparented, (std::vector<std::string>{
                              "7 person.name Tx 2 'Ada'  on=Yes shown=Yes",
                              "10 orphan Ch 0 'b' |a|b on= shown=",
                              "12 outer.inner Btn 0 ''  on= shown=",
                          }));
    EXPECT_EQ(reading.namesakes, (std::map<std::string, std::set<uint32_t>>{{"dup", {15, 16}}}))
        << "person.name is one field whatever its widgets; dup is two";

    EXPECT_TRUE(FieldTree::read(testing::bytesOf(testing::makePdf())).unparented.empty()) << "no form";
    EXPECT_TRUE(FieldTree::read(testing::bytesOf(std::string("not a pdf"))).unparented.empty());
}

}  // namespace
}  // namespace kivo
