#pragma once

// How a short text (a chosen model, a chip's words) breaks into lines at a width: at the places a line may
// break (spaces, after a hyphen), and inside a piece only where the piece alone is wider than the line. The
// controls that show such a text in lines measure and paint with the same breaks. Nothing fails; an empty
// text is one empty line.

#include <QFont>
#include <QString>
#include <QStringList>

namespace kivo {

QStringList wrappedLines(const QString& text, const QFont& font, double width);

}  // namespace kivo
