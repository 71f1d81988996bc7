#include "session/field_tree.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_pdfs.hpp"

namespace kivo {
namespace {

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
        for (const std::string& option : w.options) options += "|" + option;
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
