/*
 * Lays the text out with Qt's text layout, breaking at word boundaries or anywhere when a piece is
 * too wide, and keeps each line's text without its edge spaces.
 */
#include "app/inspector/wrapped_lines.hpp"

#include <algorithm>

#include <QTextLayout>
#include <QTextOption>

namespace kivo {

QStringList wrappedLines(const QString& text, const QFont& font, double width) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // Room below 1 is raised to 1, so a zero or negative width still lays the text out.
        line.setLineWidth(std::max(1.0, width));
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    // Empty text makes no lines; one empty line is returned.
    if (lines.isEmpty()) lines << QString();
    return lines;
}

}  // namespace kivo
