#pragma once

#include "panel/PanelTab.h"
#include "panel/UnifiedPanelState.h"

#include <QPointer>
#include <QWidget>

class CopiedToast;
class QVBoxLayout;
class TabBarButton;

// The result panel's root: the selected tab's content, a divider, the tab bar ("Refine",
// "Translate") and the "Copied" toast over it all. It hands the panel's text size to the views
// inside through the window fonts, so a zoom re-renders the text at once.
class UnifiedPanelView : public QWidget
{
    Q_OBJECT
public:
    explicit UnifiedPanelView(UnifiedPanelState *state, QWidget *parent = nullptr);

    UnifiedPanelState *state() const { return m_state; }
    QWidget *content() const { return m_content; }
    // Renders what the content still has pending, instead of at the end of its frame.
    void flush();
    TabBarButton *tabButton(PanelTab tab) const;
    CopiedToast *toast() const { return m_toast; }

    // What the tab buttons do: nothing for the tab already shown, else select it and ask the
    // shell to re-run that tab's action.
    void selectTab(PanelTab tab);
    // What a content view calls to copy a result; the panel's owner puts it on the clipboard.
    void requestCopy(const QString &text) { Q_EMIT copyRequested(text); }

Q_SIGNALS:
    void copyRequested(const QString &text);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void showSelectedTab();
    void applyFontSize();
    void applyColours();

    QPointer<UnifiedPanelState> m_state;
    QVBoxLayout *m_contentHost;
    QPointer<QWidget> m_content;
    PanelTab m_shownTab = PanelTab::Grammar;
    QWidget *m_divider;
    QWidget *m_tabBar;
    TabBarButton *m_refineButton;
    TabBarButton *m_translateButton;
    CopiedToast *m_toast;
};
