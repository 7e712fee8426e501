#pragma once

// Rows and columns that add no room of their own: the screens place every gap themselves, so a
// layout starts with no margins and no spacing unless asked for.

#include <QWidget>

namespace voxate {

// A `Layout` (QHBoxLayout, QVBoxLayout) without margins, `spacing` apart, set on `parent` when
// one is given.
template <class Layout> Layout* tight(QWidget* parent = nullptr, int spacing = 0) {
    auto* layout = parent ? new Layout(parent) : new Layout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

} // namespace voxate
