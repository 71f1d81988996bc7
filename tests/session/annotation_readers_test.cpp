/*
 * Checks the helpers that name annotation subtype codes and sort an annotation into a kind, using
 * the annotated sample, whose annotations are reached by page-position ids.
 */
#include "session_test.hpp"

namespace kivo::testing {
namespace {

using AnnotationReaders = SessionTest;

TEST_F(AnnotationReaders, SubtypeNamesAndKinds) {
    EXPECT_EQ(session_detail::subtypeName(3), "FreeText");
    EXPECT_EQ(session_detail::subtypeName(18), "Other");  // codes PDFium knows but the census does not name

    const auto session = open(makeAnnotatedPdf());
    const std::string page = session->pages()[0].id;
    struct Case {
        std::string id;
        const char* kind;
    };
    const Case kinds[] = {{page + "#0", "highlight"}, {page + "#1", "other"}, {page + "#3", "note"},
                          {page + "#4", "signature"}, {page + "#5", "logo"},  {page + "#6", "image"},
                          {page + "#7", "other"}};
    for (const Case& c : kinds) {
        FoundAnnotation found = SessionProbe::findAnnotation(*session, c.id);
        // The kind is decided from the annotation together with its raw subtype code, so both are
        // read from the same found handle.
        const int subtype = pdfium::FPDFAnnot_GetSubtype(found.annotation());
        EXPECT_EQ(session_detail::annotationKind(found.annotation(), subtype), c.kind) << c.id;
    }
}

}  // namespace
}  // namespace kivo::testing
