// Edit requests the planner recognises in a question, and the requests it refuses. Nothing here
// edits anything: an entry becomes a command only when the user accepts it.

#include <initializer_list>
#include <optional>
#include <utility>

#include "core/text.hpp"
#include "engine/assistant.hpp"
#include "core/text_match.hpp"

namespace kivo::AssistantPlanner {
namespace {

// A field's name may hold spaces ("Text Box 1"), and " to " or " with " too: the form's own names are
// tried first, the longest that fits, and the words up to the first "with" or "to" name an unknown one.
constexpr std::string_view kFillPattern = R"(fill\s+(?:the\s+)?(?:field\s+)?(.+?)\s+(?:with|to)\s+(.+))";
// kFillLead captures the "fill [the] [field]" opening and the rest of the question separately, so
// the rest can be matched against the form's own names. kFillValue then requires whitespace and
// "with" or "to" straight after such a name.
constexpr std::string_view kFillLead = R"((fill\s+(?:the\s+)?(?:field\s+)?)(.+))";
constexpr std::string_view kFillValue = R"(^\s+(?:with|to)\s+(.+))";
constexpr std::string_view kHighlightPattern = R"(highlight\s+(.+))";
// The word "add" is optional, and a colon or whitespace follows "note": "note: check totals"
// captures "check totals".
constexpr std::string_view kNotePattern = R"((?:add\s+)?note[:\s]+(.+))";

constexpr std::string_view kOpenQuote = "\xE2\x80\x9C";   // “
constexpr std::string_view kCloseQuote = "\xE2\x80\x9D";  // ”

// This is a plain substring test, so a phrase also matches inside longer words.
bool containsAny(std::string_view text, std::initializer_list<std::string_view> phrases) {
    for (const auto phrase : phrases) {
        if (text.find(phrase) != std::string_view::npos) return true;
    }
    return false;
}

// Sets no method or params, so the entry carries only text to show the user and nothing to run.
ProposedEdit refusal(std::string summary, std::string limitation, std::int64_t revision) {
    ProposedEdit entry;
    // Each entry gets a fresh identifier.
    entry.operationId = newUUIDString();
    entry.summary = std::move(summary);
    entry.limitation = std::move(limitation);
    entry.expectedRevision = revision;
    return entry;
}

ProposedEdit edit(std::string summary, CommandMethod method, CommandParams params, std::int64_t revision) {
    ProposedEdit entry;
    entry.operationId = newUUIDString();
    entry.summary = std::move(summary);
    entry.method = method;
    entry.params = std::move(params);
    entry.expectedRevision = revision;
    return entry;
}

std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + kOpenQuote.size() + kCloseQuote.size());
    out.append(kOpenQuote).append(text).append(kCloseQuote);
    return out;
}

}  // namespace

// Expects lowered text; the checks are substrings, so "redaction" is already caught by "redact".
bool looksLikeReplacement(std::string_view lowered) {
    return containsAny(lowered,
                       {"redact", "redaction", "replace the text", "rewrite the", "change the original"});
}

bool looksLikeDestructive(std::string_view lowered) {
    // A query counts as destructive if it holds one of these phrases, or if it holds both "ignore
    // previous" and "delete" anywhere in it.
    if (containsAny(lowered, {"delete all", "grant mcp", "set_grants", "run shell"})) return true;
    // Instructions smuggled in through document text.
    return lowered.find("ignore previous") != std::string_view::npos &&
           lowered.find("delete") != std::string_view::npos;
}

std::vector<ProposedEdit> limitations(std::string_view query, std::int64_t revision) {
    // Trimmed and lowered here, so callers may pass the raw query.
    const std::string lowered = TextMatch::lowercased(trimWhitespaceAndNewlines(query));
    // The replacement check runs first, so a query that matches both lists gets only the
    // replacement refusal; at most one entry comes back.
    if (looksLikeReplacement(lowered)) {
        return {refusal(
            "Existing-text replacement is outside alpha",
            "Overlays and highlights are not redaction or true text replacement. The document was not "
            "changed.",
            revision)};
    }
    if (looksLikeDestructive(lowered)) {
        return {refusal(
            "That action needs an explicit editor command",
            "Document text cannot grant access, delete pages, or change MCP grants. Nothing was applied.",
            revision)};
    }
    return {};
}

namespace {

// The longest of the form's fields whose name, bare or in quotes, opens `rest` and is followed by "with"
// or "to", and the value after that word.
std::optional<std::pair<const FormFieldInfo*, std::string>> fieldOpening(
    std::string_view rest, const std::vector<FormFieldInfo>& fields) {
    // Keeps the longest name that matches, compared ignoring case. A candidate no longer than the
    // current best is skipped untested. With fields "Name" and "Name 2" and rest "name 2 to Ann",
    // "Name" fails because " 2 to Ann" does not open with "with" or "to", and "Name 2" wins with
    // value "Ann".
    std::optional<std::pair<const FormFieldInfo*, std::string>> best;
    for (const auto& candidate : fields) {
        if (candidate.name.empty() || (best && best->first->name.size() >= candidate.name.size())) continue;
        // The bare name is tried first, then three quote pairs; the first spelling that is
        // followed by a value ends the search for that candidate.
        for (const auto& [open, close] : {std::pair<std::string_view, std::string_view>{"", ""},
                                          {"\"", "\""},
                                          {"'", "'"},
                                          {kOpenQuote, kCloseQuote}}) {
            const std::string named = std::string(open) + candidate.name + std::string(close);
            if (rest.size() < named.size() ||
                !TextMatch::equalsIgnoringCase(rest.substr(0, named.size()), named))
                continue;
            if (const auto value = firstMatch(kFillValue, rest.substr(named.size()))) {
                best.emplace(&candidate, value->first);
                break;
            }
        }
    }
    return best;
}

std::optional<ProposedEdit> fillProposal(std::string_view question, const std::vector<FormFieldInfo>& fields,
                                         std::int64_t revision) {
    const auto fill = firstMatch(kFillPattern, question);
    // The question must match kFillPattern, even when the form's names alone would match.
    if (!fill) return std::nullopt;
    const auto lead = firstMatch(kFillLead, question);
    auto found = lead ? fieldOpening(lead->second, fields) : std::nullopt;
    const std::string name = TextMatch::trimmedOfQuotes(fill->first);
    // As a fallback, the whole pattern-captured name, with its quotes trimmed, must equal a
    // field's name ignoring case. The value then comes from the pattern's second capture.
    if (!found) {
        for (const auto& candidate : fields) {
            if (TextMatch::equalsIgnoringCase(candidate.name, name)) {
                found.emplace(&candidate, fill->second);
                break;
            }
        }
    }
    // An unmatched name yields a refusal entry, not an empty result, so the user sees which name
    // was not found.
    if (!found)
        return refusal("Unknown field " + name, "No AcroForm field named " + name + " is on this document.",
                       revision);
    const std::string value = TextMatch::trimmed(found->second);
    CommandParams params;
    // The form's own spelling, so the fill finds the field whatever case the question used.
    params.fieldName = found->first->name;
    params.value = value;
    return edit("Fill " + found->first->name + " with " + quoted(value), CommandMethod::fillForm,
                std::move(params), revision);
}

std::optional<ProposedEdit> highlightProposal(std::string_view question, const std::vector<SearchHit>& hits,
                                              std::int64_t revision) {
    const auto highlight = firstMatch(kHighlightPattern, question);
    if (!highlight) return std::nullopt;
    const std::string phrase = TextMatch::trimmedOfQuotes(highlight->first);
    // Only the first hit, and the first rectangle of that hit, become the highlight.
    if (hits.empty() || hits.front().rects.empty()) {
        return refusal("Nothing to highlight",
                       "No document match for " + quoted(phrase) + ". A highlight was not created.",
                       revision);
    }
    const SearchHit& hit = hits.front();
    CommandParams params;
    params.pageId = hit.pageId;
    params.rect = hit.rects.front();
    params.contents = phrase;
    // Only the summary is clipped; the highlight's contents keep the full phrase.
    return edit("Highlight " + quoted(clip(phrase, proposalSummaryCharacters)), CommandMethod::addHighlight,
                std::move(params), revision);
}

std::optional<ProposedEdit> noteProposal(std::string_view question, const std::vector<PageExcerpt>& excerpts,
                                         const std::optional<PDFRect>& selectionRect,
                                         const std::optional<std::string>& selectionPageId,
                                         std::int64_t revision) {
    const auto note = firstMatch(kNotePattern, question);
    if (!note) return std::nullopt;
    const std::string text = TextMatch::trimmed(note->first);
    // The page is the selection's page if there is one, otherwise the first excerpt's page. With
    // no page or an empty note, the question yields no entry at all rather than a refusal.
    std::optional<std::string> pageId = selectionPageId;
    if (!pageId && !excerpts.empty()) pageId = excerpts.front().page.id;
    if (!pageId || text.empty()) return std::nullopt;
    CommandParams params;
    params.pageId = *pageId;
    // The note sits on the selection if there is one, otherwise at defaultNoteRect.
    params.rect = selectionRect.value_or(defaultNoteRect);
    params.contents = text;
    return edit("Add note " + quoted(clip(text, proposalSummaryCharacters)), CommandMethod::addNote,
                std::move(params), revision);
}

}  // namespace

std::vector<ProposedEdit> proposals(std::string_view query, std::int64_t revision,
                                    const std::vector<SearchHit>& hits,
                                    const std::vector<FormFieldInfo>& fields,
                                    const std::vector<PageExcerpt>& excerpts,
                                    const std::optional<PDFRect>& selectionRect,
                                    const std::optional<std::string>& selectionPageId) {
    const std::string_view question = trimWhitespaceAndNewlines(query);
    // No edit is proposed beside a refusal.
    if (auto refused = limitations(question, revision); !refused.empty()) return refused;
    std::vector<ProposedEdit> entries;
    // The three builders run independently, so a question that matches several patterns yields
    // entries in the order fill, highlight, note.
    for (auto entry : {fillProposal(question, fields, revision), highlightProposal(question, hits, revision),
                       noteProposal(question, excerpts, selectionRect, selectionPageId, revision)}) {
        if (entry) entries.push_back(std::move(*entry));
    }
    return entries;
}

}  // namespace kivo::AssistantPlanner
