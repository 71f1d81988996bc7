#pragma once

// The annotations a person adds to a session's document and changes: highlights, notes, ink, text boxes
// and image stamps, each with a fresh id, and moving, rewriting and removing any annotation found by its
// id. A text box is drawn as it is added or changed (see TextBoxAppearance); the text boxes an edit drew
// in the machine's fonts are kept until the edit's revision is written, which gives it those fonts.
//
// The document is the session's, asked through `Document`, which also hears of every page whose
// annotations an edit changes so that what the census knew of it goes; a test answers for a stand-in.
// Every call runs with PdfiumRuntime::lock() held, as the session's own do.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/document_records.hpp"
#include "pdfium/fpdf.hpp"
#include "session/open_page.hpp"
#include "session/text_box_fonts.hpp"

namespace kivo {

namespace testing {
class SessionProbe;
}

// An annotation found by id, open together with its page. Closing it (on every exit, by the
// destructor) closes the annotation and then the page.
class FoundAnnotation {
public:
    FoundAnnotation(OpenPage page, pdfium::ScopedAnnotation annotation, std::string pageId, int index)
        : page_(std::move(page)),
          annotation_(std::move(annotation)),
          pageId_(std::move(pageId)),
          index_(index) {}
    FoundAnnotation(FoundAnnotation&&) noexcept = default;
    FoundAnnotation& operator=(FoundAnnotation&&) = delete;
    ~FoundAnnotation() { close(); }

    pdfium::FPDF_ANNOTATION annotation() const { return annotation_.get(); }
    pdfium::FPDF_PAGE page() const { return page_.get(); }
    const std::string& pageId() const { return pageId_; }
    int index() const { return index_; }

    // Closes the annotation and leaves its page open, to remove the annotation from it.
    void closeAnnotation() noexcept { annotation_.reset(); }
    void close() noexcept {
        annotation_.reset();
        page_.close();
    }

private:
    OpenPage page_;
    pdfium::ScopedAnnotation annotation_;
    std::string pageId_;
    int index_ = 0;
};

class DocumentAnnotations {
public:
    // What the annotations ask of the document they change.
    class Document {
    public:
        virtual ~Document() = default;
        // The pages in order.
        virtual const std::vector<PageInfo>& pages() const = 0;
        // The page with that id, open. Fails with "Document is closed.", "Unknown page id." or
        // "Could not load page N.".
        virtual OpenPage loadPage(std::string_view pageId) const = 0;
        // The open document, or none.
        virtual pdfium::FPDF_DOCUMENT opened() const = 0;
        // Before an annotation is added to the page: what is known of its other annotations may stay.
        virtual void forgetAddedTo(std::string_view pageId) = 0;
        // Before an annotation of the page is changed or removed.
        virtual void forget(const std::string& pageId) = 0;
        // After an annotation was added to the page, still open as `page`, which reads as a fresh
        // loading of it would. Fails as pageEntry does.
        virtual void recount(OpenPage& page, std::string_view pageId) = 0;
        // The indices of the other pages that show the marks of the page: a mark added to it or taken
        // from it is on or off each of them too (see SharedMarks).
        virtual std::vector<std::int64_t> showingMarksOf(std::string_view pageId) const {
            static_cast<void>(pageId);
            return {};
        }
    };

    explicit DocumentAnnotations(Document& document) : document_(document) {}
    DocumentAnnotations(const DocumentAnnotations&) = delete;
    DocumentAnnotations& operator=(const DocumentAnnotations&) = delete;

    // ---- Adding

    // The three fail as loadPage does, with `unsupported` when PDFium will not make the annotation, and
    // addInk with `invalidArgument` for fewer than two points.
    void addHighlight(std::string_view pageId, const PDFRect& rect, std::string_view contents);
    // One highlight over several areas (one a line), each a quadrilateral of it; its rectangle holds them
    // all. Fails as the one above does, and with `invalidArgument` for no area.
    void addHighlight(std::string_view pageId, const std::vector<PDFRect>& areas, std::string_view contents);
    void addNote(std::string_view pageId, const PDFRect& rect, std::string_view contents);
    void addInk(std::string_view pageId, const std::vector<PDFPoint>& points, std::string_view contents);
    // A text box, and an image stamp from the file at `image`. Fail as the three above do, with
    // `invalidArgument` for empty text, a font size without a whole number of points, or an image that
    // cannot be read, and the text box as TextBoxAppearance::requireShowable does.
    void addTextBox(std::string_view pageId, const PDFRect& rect, std::string_view contents, double fontSize);
    void addStamp(std::string_view pageId, const PDFRect& rect, const std::filesystem::path& image,
                  std::string_view subject, std::string_view contents);

    // ---- Changing

    // Moves and/or rewrites the annotation (by its "NM" or by page id + "#" + index); answers the id of
    // its page. Fails with `notFound` for an unknown id, and for a text box as requireShowable does.
    std::string updateAnnotation(std::string_view id, const std::optional<PDFRect>& rect,
                                 const std::optional<std::string>& contents);
    std::string removeAnnotation(std::string_view id);

    // ---- The edit's text boxes

    // An edit begins: the text boxes drawn before it were written with their revision.
    void beginEdit() { drawnFonts_.clear(); }
    // The text boxes this edit drew in the machine's fonts, whose fonts its revision is given.
    const TextBoxFonts::Drawn& drawnFonts() const { return drawnFonts_; }
    // The same, for a form field's value the edit drew in the machine's fonts.
    TextBoxFonts::Drawn& drawnFonts() { return drawnFonts_; }

private:
    friend class testing::SessionProbe;

    // By its "NM" or by page id + "#" + index; the first match in page order. Fails with `notFound`, and
    // as loadPage does.
    FoundAnnotation find(std::string_view id) const;
    // Fails with `unsupported` when another page shows the marks of the page, so that a mark `change`d
    // ("added to", "removed from") on it would be too.
    void requireOwnMarks(std::string_view pageId, std::string_view change) const;

    Document& document_;
    TextBoxFonts::Drawn drawnFonts_;
};

}  // namespace kivo
