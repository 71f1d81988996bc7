// Signature boxes and signatures: which forms open read-only, and what a copy of a signed one holds. Over
// well-made and hostile shapes of a signature field's value (none, a string, a missing object, the field
// or the catalog itself, a dictionary without contents, contents of their own), nested and looping field
// trees, and the catalog's own signatures.

#include "session_test.hpp"

#include <map>

#include "session/pdf_objects.hpp"
#include "session/signature_values.hpp"

namespace kivo::testing {
namespace {

using PdfObjects::File;

// The copy of `pdf` without its signatures: as it was when it holds none, nothing when they cannot be taken
// out.
std::optional<std::string> withoutValues(const std::string& pdf) {
    std::optional<File> file = File::index(bytesOf(pdf));
    if (!file || !SignatureValues::withoutValues(*file)) return std::nullopt;
    return file->replacing() ? file->rewritten() : pdf;
}

std::string text(std::span<const uint8_t> bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The values of the fields a session lists, by name.
std::map<std::string, std::string> values(const Session& session) {
    std::map<std::string, std::string> out;
    for (const FormFieldInfo& field : session.listFields()) out[field.name] = field.value;
    return out;
}

struct Shape {
    const char* name;
    std::string pdf;
    bool signedFile;
};

std::vector<Shape> shapes() {
    const std::string signature = signatureDictionary();
    return {
        {"a box nobody signed", makeSignatureFieldPdf(""), false},
        {"a signature", makeSignatureFieldPdf("/V 8 0 R", {signature}), true},
        {"a signature written in the field", makeSignatureFieldPdf("/V " + signature), true},
        {"contents of their own",
         makeSignatureFieldPdf("/V 8 0 R",
                               {"<< /Type /Sig /Contents 9 0 R /ByteRange [0 1 2 1] >>", "<3082>"}),
         true},
        {"empty contents", makeSignatureFieldPdf("/V 8 0 R", {signatureDictionary("<>")}), false},
        {"no contents", makeSignatureFieldPdf("/V << /Type /Sig /Filter /Adobe.PPKLite >>"), false},
        {"a string for a value", makeSignatureFieldPdf("/V (signed by me)"), false},
        {"a name for a value", makeSignatureFieldPdf("/V /Yes"), false},
        {"a missing object for a value", makeSignatureFieldPdf("/V 99 0 R"), false},
        {"the field itself for a value", makeSignatureFieldPdf("/V 6 0 R"), false},
        {"the catalog for a value", makeSignatureFieldPdf("/V 1 0 R"), false},
        {"signed under a parent",
         makeSignatureFieldPdf(
             "/Parent 8 0 R", {"<< /T (outer) /FT /Sig /Kids [6 0 R] /V 9 0 R >>", signature}, "5 0 R 8 0 R"),
         true},
        {"signed in a loop of kids",
         makeSignatureFieldPdf("/Parent 8 0 R /V 9 0 R",
                               {"<< /T (loop) /Kids [8 0 R 6 0 R] /Parent 8 0 R >>", signature},
                               "5 0 R 8 0 R"),
         true},
        {"a box under a parent of another kind",
         makeSignatureFieldPdf("/Parent 8 0 R /V 9 0 R",
                               {"<< /T (outer) /FT /Tx /Kids [6 0 R] >>", signature}, "5 0 R 8 0 R"),
         true},
        {"usage rights beside a signature",
         makeSignatureFieldPdf("/V 8 0 R", {signature, signatureDictionary("<30>")}, "5 0 R 6 0 R",
                               " /Perms << /DocMDP 9 0 R >>"),
         true},
    };
}

TEST(SignatureValues, WhatHoldsASignatureAndWhatACopyKeeps) {
    for (const Shape& shape : shapes()) {
        EXPECT_EQ(SignatureValues::held(bytesOf(shape.pdf)), shape.signedFile) << shape.name;
        const std::optional<std::string> copy = withoutValues(shape.pdf);
        ASSERT_TRUE(copy) << shape.name;
        EXPECT_EQ(SignatureValues::held(bytesOf(*copy)), false) << shape.name;
        const std::optional<File> file = File::index(bytesOf(*copy));
        ASSERT_TRUE(file) << shape.name;
        // Nothing signed is left anywhere in the file: no value, no /Perms, no flags, no dictionary.
        for (const char* gone : {"/ByteRange", "/Perms", "/SigFlags"})
            EXPECT_EQ(copy->find(gone), std::string::npos) << shape.name << " " << gone;
        // The other field, the note and the box itself stay as they were written.
        for (const uint32_t kept : {5u, 7u})
            EXPECT_EQ(file->span(kept), File::index(bytesOf(shape.pdf))->span(kept)) << shape.name;
        const auto box = file->object(6);
        ASSERT_TRUE(box) << shape.name;
        EXPECT_NE(box->first.find("FT"), nullptr) << shape.name;
        if (shape.signedFile) EXPECT_EQ(box->first.find("V"), nullptr) << shape.name;
    }

    // A signed field the rewrite cannot reach, written inside the form's own list, is refused rather than
    // left signed; bytes the object reader does not take are refused too.
    const std::string inlineField = assemblePdf({
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [<< /FT /Sig /T (s) /V 4 0 R >>] >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
        signatureDictionary(),
    });
    EXPECT_EQ(SignatureValues::held(bytesOf(inlineField)), true);
    EXPECT_EQ(withoutValues(inlineField), std::nullopt);
    const std::string cut = makeSignatureFieldPdf("/V 8 0 R", {signatureDictionary()}).substr(0, 400);
    EXPECT_EQ(SignatureValues::held(bytesOf(cut)), std::nullopt);
    EXPECT_EQ(withoutValues(cut), std::nullopt);
    // A form without signatures comes back as it was.
    const std::string form = makeFormPdf();
    EXPECT_EQ(withoutValues(form), form);
}

using SignedSessions = SessionTest;

TEST_F(SignedSessions, OnlyASignatureMakesAFileReadOnlyAndItsCopyIsAWorkingFile) {
    for (const Shape& shape : shapes()) {
        const auto session = open(shape.pdf);
        ASSERT_TRUE(session) << shape.name;
        EXPECT_EQ(session->readOnly(), shape.signedFile) << shape.name;
        const bool warned = !SessionProbe::warnings(*session).empty() &&
                            SessionProbe::warnings(*session).front() == SessionWarnings::signedFile;
        EXPECT_EQ(warned, shape.signedFile) << shape.name;

        // What the writer hands out of it opens editable, with the other field's value and the note.
        const DocumentBytes::Shared written = session->writer().proven();
        const auto copy = open(text(written->data()), std::nullopt, "copy.pdf");
        EXPECT_FALSE(copy->readOnly()) << shape.name;
        EXPECT_EQ(values(*copy)["name"], "Ada") << shape.name;
        EXPECT_EQ(copy->inspectResult().annotations.value_or(std::vector<AnnotationInfo>{}).size(), 1u)
            << shape.name;
    }
}

}  // namespace
}  // namespace kivo::testing
