#pragma once

// The width a control inside a scrolling column chooses its arrangement by (a pill or a drop-down, side by
// side or stacked): its width as it is while the column's vertical scroll bar shows, whether or not the bar
// shows now. A choice made from the width itself changes the control's height when the bar comes or goes,
// which can make the bar go or come again; the scroll area then resizes the column back and forth inside
// one resize until the stack runs out. Chosen from this width, the choice holds both ways. Nothing fails.

class QWidget;

namespace kivo {

// `widget`'s width less the nearest enclosing scroll area's vertical scroll bar while that bar is hidden;
// its width where no scroll area holds it.
int steadyWidth(const QWidget& widget);

}  // namespace kivo
