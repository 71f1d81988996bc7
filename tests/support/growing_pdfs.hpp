#pragma once

// Families of files whose shape grows with one number: a radio group over a long /Opt, a field tree wide
// or deep, pages sharing one annotation list, an outline that loops, a long chain of cross-reference
// sections... A reader whose cost grows with such a file's square is found by making each family at
// growing sizes and comparing what each size costs.

#include <string>
#include <vector>

namespace kivo::testing {

struct GrowingFamily {
    const char* name;
    // The size at which the family's own work outweighs what any file costs to open and save.
    int unit;
    // The file at `size`; page 1 is always there to draw and to highlight.
    std::string (*make)(int size);
    // A field to fill with `value`, or none.
    const char* field = nullptr;
    const char* value = nullptr;
    // Why the family costs PDFium its square, where nothing of ours can mend it; null for a family whose
    // cost grows with its size.
    const char* squareInPdfium = nullptr;
};

const std::vector<GrowingFamily>& growingFamilies();

}  // namespace kivo::testing
