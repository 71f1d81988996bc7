#pragma once

// Ink whose strokes reach outside its rectangle, drawn where the strokes are while a page renders.
//
// A file may write an ink annotation with no appearance and a rectangle nowhere near its strokes.
// PDFium makes an appearance up from the strokes, but clips it to that rectangle, so the page shows
// nothing where every other reader draws the strokes from their points. For the length of one render
// each such annotation's rectangle takes in its strokes, and PDFium grows the made-up appearance's box
// with it, so the strokes are drawn where the file puts them; the rectangle is put back afterwards, so
// the census reads what the file holds. The box stays grown (PDFium never shrinks it), which only the
// next render sees: no save writes an appearance PDFium made up for ink drawn outside its rectangle
// (see generated_appearances.hpp). An appearance the file holds is the file's drawing, left alone.

#include <cstdint>
#include <vector>

#include "pdfium/fpdf.hpp"

namespace kivo {

class InkReach {
public:
    // Widens the rectangle of each ink annotation of `page` whose made-up appearance would clip its
    // strokes. Every call runs with PdfiumRuntime::lock() held, until this is destroyed.
    explicit InkReach(pdfium::FPDF_PAGE page);
    ~InkReach();
    InkReach(const InkReach&) = delete;
    InkReach& operator=(const InkReach&) = delete;

private:
    struct Held {
        pdfium::ScopedAnnotation annotation;
        pdfium::FS_RECTF rect;
    };
    std::vector<Held> held_;
    uint32_t generation_ = 0;
};

}  // namespace kivo
