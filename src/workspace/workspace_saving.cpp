// Writing the open document to disk: in place, under a new name, as a copy, and the prompt for a
// file that changed on disk since it was opened. The worker writes the bytes; the workspace only
// follows the save phase and takes in the document's record after a save.

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "workspace/workspace.hpp"
#include "workspace/workspace_private.hpp"

namespace kivo {
namespace {

// A folder typed into the save panel that does not exist is most often a typo, not a wish for a new
// folder (the worker would make it): the sentence refusing it, or nothing for a folder that exists.
std::optional<std::string> missingFolder(const std::filesystem::path& file) {
    const std::filesystem::path folder = file.parent_path();
    std::error_code error;
    if (folder.empty() || std::filesystem::is_directory(folder, error)) return std::nullopt;
    return "There is no folder " + folder.string() + ", so nothing was saved. Choose a folder that exists.";
}

// What a save's sentence adds for the typed values it could not keep: their fields, and why the first was
// refused.
std::string notKept(const std::vector<std::pair<std::string, std::string>>& unkept) {
    if (unkept.empty()) return "";
    std::string names;
    for (const auto& [field, why] : unkept) names += (names.empty() ? "" : ", ") + field;
    return (unkept.size() == 1 ? " without the value typed for " : " without the values typed for ") + names +
           ": " + unkept.front().second;
}

}  // namespace

void Workspace::saveWithValues(std::vector<std::pair<std::string, std::string>> values,
                               void (Workspace::*save)()) {
    fillKeepingOn(std::move(values), {}, [this, save](UnkeptValues unkept) {
        // The save panel is modal: the save that names them is under way once the call returns.
        d_->unkeptValues_ = std::move(unkept);
        (this->*save)();
        d_->unkeptValues_.clear();
    });
}

void Workspace::save() {
    if (inspect() && inspect()->sourcePath) {
        write(SaveMode::save, std::nullopt, false);
        return;
    }
    saveAs();
}

void Workspace::saveAs() {
    const auto path = d_->services_.fileDialogs->chooseSavePdf("Save As", suggestedName(), documentFolder());
    if (!path) return;
    if (const auto refusal = missingFolder(*path)) return notWritten(*refusal);
    write(SaveMode::saveAs, path->string(), false);
}

void Workspace::saveCopy() {
    const auto path =
        d_->services_.fileDialogs->chooseSavePdf("Save a Copy", "Untitled copy.pdf", documentFolder());
    if (!path) return;
    if (const auto refusal = missingFolder(*path)) return notWritten(*refusal);
    write(SaveMode::saveCopy, path->string(), false);
}

std::string Workspace::suggestedName() const {
    if (!inspect() || !inspect()->sourcePath) return "Untitled.pdf";
    // A new name must end in .pdf (Save writes the document's own file, whatever its name): the panel
    // offers one that does, so that the name shown is the name written.
    const std::filesystem::path name = std::filesystem::path(*inspect()->sourcePath).filename();
    return namedAsPdf(name) ? name.string() : name.string() + ".pdf";
}

std::filesystem::path Workspace::documentFolder() const {
    if (inspect() && inspect()->sourcePath)
        return std::filesystem::path(*inspect()->sourcePath).parent_path();
    return {};
}

void Workspace::write(SaveMode mode, const std::optional<std::string>& destination, bool force) {
    setSavePhase(SavePhase::saving);
    CommandParams params;
    params.sessionId = sessionId();
    params.saveMode = std::string(rawValue(mode));
    params.destination = destination;
    params.force = force;
    CommandRequest request = makeRequest(CommandMethod::saveDocument, std::move(params));
    request.expectedRevision = inspect() ? inspect()->revision : std::nullopt;
    // The answer may come after another document replaced this one: then it is not that one's.
    send(
        std::move(request), std::nullopt, true,
        [this, mode, session = sessionId(),
         unkept = notKept(d_->unkeptValues_)](const CommandResult& result) {
            if (sessionId() != session) return;
            const std::optional<std::string> oldPath = inspect() ? inspect()->sourcePath : std::nullopt;
            setInspect(result);
            setSavePhase(result.dirty.value_or(false) ? SavePhase::unsaved : SavePhase::saved);
            // Only a copy is written of a signed document, and the worker leaves its signatures out.
            const std::string saved = mode != SaveMode::saveCopy        ? "Saved"
                                      : result.readOnly.value_or(false) ? "Saved an unsigned copy"
                                                                        : "Saved a copy";
            setStatus(saved + unkept);
            if (result.sourcePath != oldPath) d_->mcp_->sourcePathChanged();
        },
        [this, mode, session = sessionId()](FailureCode code, const std::string& message) {
            if (sessionId() != session) {
                notWritten(message);
                return;
            }
            if (code == FailureCode::sourceChanged && mode == SaveMode::save) {
                promptStaleSave();
                return;
            }
            setSavePhase(SavePhase::failed);
            notWritten(message);
        });
}

void Workspace::notWritten(const std::string& sentence) {
    setErrorMessage(std::nullopt);
    setErrorMessage(sentence);
    setStatus(sentence);
}

void Workspace::promptStaleSave() {
    // Nothing has failed while the person decides, nor when they choose not to write (a Save As panel
    // closed counts too): the chip says what the document holds, as before the save was asked for, until
    // a write they choose starts.
    setSavePhase(inspect() && inspect()->dirty.value_or(false) ? SavePhase::unsaved : SavePhase::saved);
    switch (d_->services_.prompts->askStaleFile()) {
        case Prompts::StaleFileChoice::overwrite: write(SaveMode::save, std::nullopt, true); return;
        case Prompts::StaleFileChoice::saveAs: saveAs(); return;
        case Prompts::StaleFileChoice::cancel:
            notWritten("Save cancelled because the file on disk changed.");
            return;
    }
}

}  // namespace kivo
