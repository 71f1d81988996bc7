#pragma once

// Sentences the worker adds to a document's warnings that the editor says in words of its own.

#include <string>

namespace kivo::DocumentWarnings {

// Added while the document's file changed on disk (`sourceChanged`).
inline const std::string sourceChanged = "The file on disk has changed since it was opened or last saved.";

}  // namespace kivo::DocumentWarnings
