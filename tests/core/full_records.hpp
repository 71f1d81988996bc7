/*
 * Builds a CommandParams and a CommandResult with every optional field given a value, for the
 * codec and memo tests to encode and compare. The values include nested records, present but empty
 * lists and absent optionals inside list elements. Both are inline functions that build fresh
 * values on each call, so a test may change what it gets without touching later calls.
 */
#pragma once

// Records with every field set, for the codec's tests and its memos'.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/commands.hpp"

namespace kivo {

// Every field of the big records set, so a field missing from the codec's
// field lists shows up as a round-trip inequality.
inline CommandParams fullParams() {
    CommandParams p;
    p.token = "t";
    p.path = "/a/b.pdf";
    p.password = "pw";
    p.sessionId = "S";
    p.pageId = "P";
    p.scale = 1.5;
    p.pngPath = "/tmp/x.png";
    p.rect = PDFRect{1, 2, 3, 4};
    p.fieldName = "Name";
    p.value = "Ada";
    p.pageIds = std::vector<std::string>{"P1", "P2"};
    p.destination = "/d.pdf";
    // An empty list that is present, unlike an unset one, so the codec must keep the two apart on
    // a round trip.
    p.sessionIds = std::vector<std::string>{};
    p.permissions = std::vector<std::string>{"modify"};
    p.contents = "note";
    p.query = "q";
    p.kind = "text";
    p.imagePath = "/i.png";
    p.fontSize = 12;
    p.rotation = -90;
    p.points = std::vector<PDFPoint>{{0.1, 0.2}, {3, 4}};
    p.annotationId = "A";
    p.saveMode = "saveAs";
    p.force = true;
    p.recoveryId = "R";
    p.scope = "page";
    p.paths = std::vector<std::string>{"/x"};
    p.renderAnnotations = false;
    // The second tile has no path, covering an absent optional inside a list element.
    p.tiles = std::vector<RenderTile>{{0, 0, 1024, 1024, "/t0.png"}, {1024, 0, 2, 1024, std::nullopt}};
    p.requestId = "REQ";
    p.limit = 5000;
    return p;
}

inline CommandResult fullResult() {
    // A proposal with a method and parameters. Its params are otherwise empty, and only fieldName
    // is set after construction.
    ProposedEdit proposal{"OP", "Fill Name", std::nullopt, CommandMethod::fillForm, CommandParams{}, 3};
    proposal.params.fieldName = "Name";
    // The refusal carries a reason but no method, and it appears both in answer and in
    // assistantContext.
    ProposedEdit refusal{"OP2", "Cannot redact", "Redaction is not offered.", std::nullopt, {}, 3};
    CommandResult r;
    r.sessionId = "S";
    r.revision = 3;
    r.pageCount = 1;
    // The second page has a crop box, which the memo test removes to get a changed line.
    r.pages = std::vector<PageInfo>{{"P", 0, 612, 792, 1}, {"Q", 1, 350, 640, 0, PDFRect{50, 60, 400, 700}}};
    r.formType = "acroform";
    r.readOnly = false;
    r.warnings = std::vector<std::string>{"w"};
    r.pngPath = "/p.png";
    r.width = 918;
    r.height = 1188;
    r.text = "Hi\n";
    r.chars = std::vector<TextRun>{{0, "H", 1, 2, 3, 4}};
    r.fields = std::vector<FormFieldInfo>{{"Name", "text", "Ada", false, "P", {}, std::nullopt, true},
                                          {"Ok", "checkbox", "Yes", true, "P", {"Yes"}, true, false}};
    r.documents = std::vector<DocumentSummary>{{"S", std::nullopt, 1, 3, false}, {"T", "/t.pdf", 2, 0, true}};
    r.affectedPages = std::vector<std::string>{"P"};
    r.undoAvailable = true;
    r.redoAvailable = false;
    r.pong = true;
    r.dirty = true;
    r.saveState = "unsaved";
    r.sourcePath = "/s.pdf";
    r.sourceChanged = false;
    r.annotations = std::vector<AnnotationInfo>{{"A", "highlight", "P", {1, 2, 3, 4}, "c"}};
    r.matches = std::vector<SearchHit>{{"P", 4, 2, {{1, 2, 3, 4}}, "Hi"}};
    r.recoveries = std::vector<RecoveryInfo>{{"R", std::nullopt, 2, 1, "2024-01-02T03:04:05Z", true}};
    r.answer = AssistantAnswer{"It says hi.",
                               {{"P", 0, 3, "Hi", {{1, 2, 3, 4}}, "document"}},
                               {proposal, refusal},
                               false,
                               "page",
                               true,
                               3,
                               "m",
                               std::vector<std::string>{"n"},
                               AnswerUsage{10, 20, 1.25},
                               "length",
                               "1 page"};
    r.metadata = std::map<std::string, std::string>{{"Title", "T"}, {"Author", "A"}};
    // Only page P with one Highlight. The memo tests add pages, subtypes and counts against this
    // base.
    r.annotationSubtypes =
        std::map<std::string, std::map<std::string, std::int64_t>>{{"P", {{"Highlight", 1}}}};
    r.cancelled = false;
    r.assistantContext = AssistantContext{3,
                                          "selection",
                                          1,
                                          {{"P", 0, 612, 792, "Hi", false}},
                                          ContextSelection{"P", 0, "Hi", PDFRect{1, 2, 3, 4}},
                                          {},
                                          {refusal},
                                          false,
                                          true,
                                          2};
    // Returned by value, so every caller gets its own copy of these vectors and maps.
    return r;
}

}  // namespace kivo
