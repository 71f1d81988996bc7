#pragma once

// An open page of a session's document. Closing it (on every exit, by the destructor) first tells the
// form-fill environment it was opened in, when there is one, and then closes the page; after a trap of
// the PDF engine the page is only forgotten, as its engine is gone. Annotation handles taken from the
// page must be closed before it: declare them after it, so that they go first.

#include <cstdint>

#include "pdfium/fpdf.hpp"

namespace kivo {

class OpenPage {
public:
    OpenPage() = default;
    OpenPage(pdfium::FPDF_PAGE page, pdfium::FPDF_FORMHANDLE form)
        : page_(page), form_(form), generation_(pdfium::module::generation()) {}
    OpenPage(OpenPage&& other) noexcept;
    OpenPage& operator=(OpenPage&& other) noexcept;
    OpenPage(const OpenPage&) = delete;
    OpenPage& operator=(const OpenPage&) = delete;
    ~OpenPage() { close(); }

    pdfium::FPDF_PAGE get() const { return page_; }
    // The form-fill environment the page was opened in, which draws its fields; empty when none.
    pdfium::FPDF_FORMHANDLE form() const { return form_; }
    explicit operator bool() const { return static_cast<bool>(page_); }
    void close() noexcept;

private:
    pdfium::FPDF_PAGE page_{};
    pdfium::FPDF_FORMHANDLE form_{};
    std::uint32_t generation_ = 0;
};

}  // namespace kivo
