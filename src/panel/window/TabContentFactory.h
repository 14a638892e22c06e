#pragma once

#include "panel/PanelTab.h"

class QWidget;
class UnifiedPanelState;
class UnifiedPanelView;

// The one place where the panel makes the content of a tab, a child of `view`. A content's copy
// goes to view.requestCopy, its replace, dismiss, word lookup and questions to the state's
// request methods.
QWidget *makeTabContent(PanelTab tab, UnifiedPanelState &state, UnifiedPanelView &view);
