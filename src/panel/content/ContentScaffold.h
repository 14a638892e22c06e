#pragma once

#include "panel/content/ResultCardBackground.h"

#include <QString>

class QScrollArea;
class QVBoxLayout;
class QWidget;
class UnifiedPanelState;

// Pieces the correction and translation views build alike.
namespace ContentScaffold {

// A vertical scroll area without scroll bars (the wheel still scrolls) whose content column
// has `spacing` between its children and `padding` around them; returns the column's layout.
QVBoxLayout *makeScrollColumn(QWidget *owner, QScrollArea **scrollArea, int spacing, int padding);
// A widget with a vertical layout without margins, for a section that shows or hides as one.
QWidget *makeSection(QWidget *parent, int spacing, QVBoxLayout **layout = nullptr);
// A one-pixel line across the column.
QWidget *makeDivider(QWidget *parent);
// A clear strip one pixel high that names the end of the content.
QWidget *makeBottomMarker(QWidget *parent, const QString &identifier);
// A card with `padding` around a vertical layout for its content.
ResultCardBackground *makeCard(QWidget *parent, ResultCardBackground::Paint fill,
                               std::optional<ResultCardBackground::Paint> stroke, int padding, QVBoxLayout **layout);

// A rendered reply draws its paragraphs in its own font: the body font at the window's body
// size, from now on, as the window's size changes.
void followBodyFont(QWidget *view);

// The content views keep the panel's title in step wherever they are shown.
void updatePanelTitle(UnifiedPanelState *panelState, const QString &title);

} // namespace ContentScaffold
