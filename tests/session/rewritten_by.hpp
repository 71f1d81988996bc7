#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "session/document_file.hpp"
#include "session/pdf_objects.hpp"

namespace kivo::testing {

// `bytes` indexed as a whole save, changed by `change`, and written once again; nothing when they do not
// index or `change` replaced nothing.
template <typename Change>
std::optional<std::string> rewrittenBy(std::span<const uint8_t> bytes, const Change& change) {
    return DocumentFile::rewritten(bytes, [&](PdfObjects::File& file) {
        change(file);
        return true;
    });
}

}  // namespace kivo::testing
