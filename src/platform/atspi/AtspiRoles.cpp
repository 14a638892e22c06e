#include <atspi/atspi-constants.h>

#include "platform/atspi/AtspiRoles.h"

AccessibleRoleKind atspiRoleKind(int atspiRole, bool editable)
{
    switch (AtspiRole(atspiRole)) {
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_EDITBAR:
        return AccessibleRoleKind::TextEntry;
    case ATSPI_ROLE_COMBO_BOX:
        // An editable combo box takes typed text; a plain one is a pop-up button.
        return editable ? AccessibleRoleKind::TextEntry : AccessibleRoleKind::NonText;
    case ATSPI_ROLE_DOCUMENT_WEB:
        return AccessibleRoleKind::WebArea;
    case ATSPI_ROLE_PUSH_BUTTON:
        return AccessibleRoleKind::Button;
    case ATSPI_ROLE_TREE:
    case ATSPI_ROLE_TREE_ITEM:
    case ATSPI_ROLE_TREE_TABLE:
    case ATSPI_ROLE_TABLE:
    case ATSPI_ROLE_TABLE_ROW:
    case ATSPI_ROLE_TABLE_CELL:
    case ATSPI_ROLE_TABLE_COLUMN_HEADER:
    case ATSPI_ROLE_TABLE_ROW_HEADER:
    case ATSPI_ROLE_COLUMN_HEADER:
    case ATSPI_ROLE_ROW_HEADER:
    case ATSPI_ROLE_LIST:
    case ATSPI_ROLE_LIST_BOX:
    case ATSPI_ROLE_LIST_ITEM:
    case ATSPI_ROLE_STATIC:
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_PUSH_BUTTON_MENU:
    case ATSPI_ROLE_TOGGLE_BUTTON:
    case ATSPI_ROLE_CHECK_BOX:
    case ATSPI_ROLE_RADIO_BUTTON:
    case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM:
    case ATSPI_ROLE_MENU_BAR:
    case ATSPI_ROLE_MENU:
    case ATSPI_ROLE_POPUP_MENU:
    case ATSPI_ROLE_IMAGE:
    case ATSPI_ROLE_ICON:
    case ATSPI_ROLE_LINK:
    case ATSPI_ROLE_SLIDER:
    case ATSPI_ROLE_PROGRESS_BAR:
    case ATSPI_ROLE_LEVEL_BAR:
    case ATSPI_ROLE_PAGE_TAB_LIST:
    case ATSPI_ROLE_SEPARATOR:
    case ATSPI_ROLE_SPLIT_PANE:
    case ATSPI_ROLE_SCROLL_BAR:
    case ATSPI_ROLE_TOOL_BAR:
        return AccessibleRoleKind::NonText;
    default:
        return AccessibleRoleKind::Other;
    }
}
