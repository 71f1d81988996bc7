/*
 * Session's form calls go to its form member, which lists, fills or clears fields; each change
 * first drops the census of the pages it touches.
 */
#include "session/document_form.hpp"
#include "session/session.hpp"

namespace kivo {

std::vector<FormFieldInfo> Session::listFields() const { return form_.fields(*this); }

std::vector<std::string> Session::fillField(const std::string& name, const std::string& value) {
    const DocumentForm::Target target = form_.target(*this, name);
    // The target is found before any census entry is forgotten.
    census_.forget(target.pageIds);
    form_.fill(*this, name, target, value, annotations_.drawnFonts());
    return target.pageIds;
}

void Session::clearFormFields(const std::vector<std::string>& pageIds) {
    // Without a form handle there is nothing to clear, and the census stays as it was.
    if (!form_.handle()) return;
    census_.forget(pageIds);
    if (std::optional<std::string> warning = form_.clearOnPages(*this, pageIds))
        warnings_.push_back(std::move(*warning));
}

}  // namespace kivo
