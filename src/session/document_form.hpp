#pragma once

// The form of a session's document as its form-fill environment shows it: the kind of form, the
// environment's handle, the fields read and filled as a user fills them, and what a document's pages
// must lose before they go. The document and the environment are the session's; the form keeps only
// the kind of form, until another document is bound.
// Walks over the pages go through the session handed to each call. Every call runs with
// PdfiumRuntime::lock() held, as the session's own do.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/document_records.hpp"
#include "pdfium/fpdf.hpp"
#include "session/field_tree.hpp"
#include "session/page_census_cache.hpp"
#include "session/text_box_fonts.hpp"

namespace kivo {

class Session;

class DocumentForm {
public:
    explicit DocumentForm(const pdfium::Document& document) : document_(document) {}
    DocumentForm(const DocumentForm&) = delete;
    DocumentForm& operator=(const DocumentForm&) = delete;

    // ---- The bound document

    // A document with a form of PDFium's `formType` is bound in place of the one before; `lattice` when
    // its field tree is one (see FieldTree::Paths), so it was opened without a form-fill environment.
    void bound(int formType, bool lattice = false);
    // The bound document is closing, for good or for the next one bound: what was read of it goes with
    // it. The kind stays until the next bind.
    void closing() noexcept { tree_.reset(); }
    // "none", "acroform" or "xfa".
    const std::string& typeName() const { return typeName_; }
    bool isXfa() const { return typeName_ == "xfa"; }
    // Whether the form was left to PDFium unread, its field tree a lattice.
    bool isLattice() const { return lattice_; }
    // The environment's handle; empty without a document, or when PDFium gave it none.
    pdfium::FPDF_FORMHANDLE handle() const { return document_.formHandle(); }

    // ---- Reading

    // While one is in scope, each field's options and value are read at its first widget and kept for the
    // others, so a field of a thousand widgets over a thousand options costs one reading of them rather
    // than a thousand. Nothing may change the document meanwhile: a fill changes the values.
    class Reading {
    public:
        explicit Reading(const DocumentForm& form) : form_(form), outermost_(!form.reads_) {
            if (outermost_) form_.reads_.emplace();
        }
        ~Reading() {
            if (outermost_) form_.reads_.reset();
        }
        Reading(const Reading&) = delete;
        Reading& operator=(const Reading&) = delete;

    private:
        const DocumentForm& form_;
        bool outermost_;
    };

    // Every named form field of `session`'s document, radio groups merged into one entry each.
    std::vector<FormFieldInfo> fields(const Session& session) const;
    // The same, or none when they cannot be read (a trap of the module still throws).
    std::vector<FormFieldInfo> fieldsOrNone(const Session& session) const;
    // The widget as a field of the listing and the census; nothing for a widget without a name. A
    // widget that names no parent is the field's that lists it (see field_tree.hpp).
    std::optional<WidgetField> widgetField(pdfium::FPDF_ANNOTATION annotation,
                                           const std::string& pageId) const;
    // Whether a field of `session`'s document carries a script for a keystroke, a format, a check or a
    // calculation. Fails with `resourceLimit` as LoadedReads does.
    bool hasFieldScripts(const Session& session) const;

    // The full name of a widget's field; without an environment, the widget's own "T".
    static std::string fieldName(pdfium::FPDF_FORMHANDLE form, pdfium::FPDF_ANNOTATION annotation);
    // The widgets' fields, one entry per radio group, where the first of its widgets stood: the options
    // of all of them, sorted, and the value of the checked one.
    static std::vector<FormFieldInfo> mergeRadioFields(const std::vector<WidgetField>& widgets);

    // ---- Changing

    // The field a fill sets, before it is touched: the ids of the pages holding a widget of it, each
    // once, in page order, and its PDFium type.
    struct Target {
        std::vector<std::string> pageIds;
        int type = 0;
        // The name is that of several text fields, each widget holding its name and value itself:
        // the value goes into each, not only into the one PDFium writes.
        bool namesakes = false;
    };
    // The fields whose full name is exactly `name`: one, or text fields each holding its own value.
    // Fails with `unsupported` for an XFA form, a form left unread, a field whose widgets name no parent, and
    // a name of several fields of another kind; `notFound` and `readOnly`; nothing changed then.
    Target target(const Session& session, const std::string& name) const;
    // Sets the field as a user would (typing, selecting, clicking) and reads it back. A text whose
    // characters the field's font does not all draw is drawn in the machine's fonts instead (see
    // field_appearance.hpp), its appearance listed in `drawn`. Fails with `unsupported` for a field that
    // takes no value, `invalidArgument` (not one of the options, or a text neither the field's font nor
    // the machine's draws), `resourceLimit` (too many options to choose among) or `formFailed` (the
    // field did not take it).
    void fill(const Session& session, const std::string& name, const Target& target, const std::string& value,
              TextBoxFonts::Drawn& drawn);
    // Empties the fields that live only on the pages `pageIds` (a set) and strips the appearances of
    // their text-like widgets. Answers the warning naming the fields PDFium could not clear, if any.
    std::optional<std::string> clearOnPages(const Session& session, const std::vector<std::string>& pageIds);

private:
    // What PDFium does not tell of the bound document's field tree, read from a plain whole save of
    // the document once asked for, and kept until another document is bound.
    const FieldTree::Reading& fieldTree() const;
    std::optional<WidgetField> unparentedField(pdfium::FPDF_ANNOTATION annotation,
                                               const std::string& pageId) const;
    // What a widget shows of its field: PDFium finds a widget's field by its full name, so every widget of
    // a name shows the same.
    struct FieldRead {
        std::shared_ptr<const std::vector<std::string>> labels;  // the options, null for none
        std::unordered_set<std::string> index;                   // the same, to look up
        std::string value;
    };
    static FieldRead fieldRead(pdfium::FPDF_FORMHANDLE form, pdfium::FPDF_ANNOTATION annotation);
    const pdfium::Document& document_;
    std::string typeName_ = "none";
    bool lattice_ = false;
    mutable std::optional<FieldTree::Reading> tree_;
    // While a Reading is in scope, what each field of a name read at its first widget.
    mutable std::optional<std::map<std::string, FieldRead>> reads_;
};

}  // namespace kivo
