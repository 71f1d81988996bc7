/*
 * Holds the warning sentences a session may add, as inline constants, so every translation unit
 * that includes this header shares one object per sentence.
 */
#pragma once

// The sentences a session adds to its warnings, each shown to the user as it stands.

#include <string>

#include "core/document_warnings.hpp"

namespace kivo::SessionWarnings {

inline const std::string xfa =
    "XFA forms are not supported in alpha. Values will not be treated as validated.";
inline const std::string signedFile =
    "Signed file opened read-only. A copy saved of it is an unsigned working file.";
inline const std::string scripts =
    "This file contains JavaScript. Form calculations will not run and values are not treated as validated.";
inline const std::string latticeForm =
    "This document's form lists the same fields under several parents, level after level, so Kivo PDF "
    "shows its fields as drawn and cannot fill them.";
// Binds to the document layer's sentence rather than copying it, so both layers show one text and
// any change made there shows here too.
inline const std::string& sourceChanged = DocumentWarnings::sourceChanged;
inline const std::string recoveryCopy = "The original file changed. Recovery opened as a copy.";
inline const std::string unnamedCharacters =
    "Some text on this page is drawn in a font that does not say which characters it draws, so Kivo PDF "
    "cannot read it: the page's text is incomplete, and searches miss it.";
// Each sentence here is shown to the user as written, so a change to its wording changes what the
// user reads.
inline const std::string sharedFieldNames =
    "Merged documents share form field names. Review values before export.";

}  // namespace kivo::SessionWarnings
