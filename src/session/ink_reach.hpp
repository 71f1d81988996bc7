#pragma once

// Ink whose strokes reach outside its rectangle, drawn where the strokes are while a page renders.
//
// A file may write an ink annotation with no appearance and a rectangle nowhere near its strokes.
// PDFium makes an appearance up from the strokes, but clips it to that rectangle, so the page shows
// nothing where every other reader draws the strokes from their points. For the length of one render
// each such annotation's rectangle takes in its strokes, and PDFium grows the made-up appearance's box
// with it, so the strokes are drawn where the file puts them; the rectangle is put back afterwards, so
// what is saved holds the file's. The box stays grown (PDFium never shrinks it), which only the next
// render sees: no save writes an appearance PDFium made up for ink drawn outside its rectangle (see
// generated_appearances.hpp). An appearance the file holds is the file's drawing, left alone. The
// census reports such an annotation where it is drawn, so the editor marks it there and a click there
// finds it, and a move carries its strokes and its rectangle together (see drawnAt and carried).

#include <cstdint>
#include <optional>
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

    // Where an ink annotation this widens for a render is drawn: the box its strokes reach. Nothing for
    // any other annotation, which is drawn inside its own rectangle.
    static std::optional<pdfium::FS_RECTF> drawnAt(pdfium::FPDF_ANNOTATION annotation);
    // Carries the strokes of an ink annotation from where the census reports it onto the box `to` (a move
    // shifts them, a new size scales them with it) and answers its rectangle carried the same way. An
    // appearance PDFium made up for the strokes where they were is dropped, so that it makes one up from
    // where they are when the page next loads. Fails with `unsupported` when PDFium keeps no stroke.
    static pdfium::FS_RECTF carried(pdfium::FPDF_ANNOTATION ink, const pdfium::FS_RECTF& to);

private:
    struct Held {
        pdfium::ScopedAnnotation annotation;
        pdfium::FS_RECTF rect;
    };
    std::vector<Held> held_;
    uint32_t generation_ = 0;
};

}  // namespace kivo
