#pragma once

// Check boxes and radio buttons in the files handed out, as other readers read them after a change. A
// box shows the /AS of its widgets, and the /V of its field names the state readers other than PDFium go
// by. Where the field has an /Opt array PDFium's tick writes /V as the widget's place among the field's
// widgets ("/0"), which names no state the widgets have, and a box of such a field cleared keeps its old
// /V: a box ticked in the editor was read as off elsewhere, and one cleared as on.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "session/pdf_objects.hpp"

namespace kivo::ButtonValues {

// The /V of each check box or radio button field of `written` (PDFium's whole save, as the changes before
// this left it) that changed replaced with the name of the state its widgets show: the on state of the one
// widget that is on, /Off when none is. A field changed when its /V or a widget's /AS differs from
// `opened()`, the document as it was opened written whole by PDFium (null when that cannot be had), which is
// asked for only when some field's /V disagrees with its widgets; a field nobody changed stays as it was,
// whatever it holds. True when a field was replaced. Objects the reader does not take keep what PDFium wrote.
bool agreeing(PdfObjects::File& written, const std::function<const PdfObjects::File*()>& opened);

}  // namespace kivo::ButtonValues
