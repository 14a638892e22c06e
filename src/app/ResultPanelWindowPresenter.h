#pragma once

#include "app/actions/ResultPanelPresenter.h"

// The text actions' panel is the floating result panel; reading aloud stops whenever a new
// result shows or the panel closes.
class ResultPanelWindowPresenter : public ResultPanelPresenter
{
    Q_OBJECT
public:
    explicit ResultPanelWindowPresenter(QObject *parent = nullptr);

    // From a panel's show to the keyring's read: the first panel is painted by then.
    static constexpr int KeyReadDelayMs = 300;

    void setAnchor(const QRectF &rect, bool fromAccessibility) override;
    UnifiedPanelState *showPanel(PanelTab tab, const QString &originalText, bool canReplace, bool isSourceNative,
                                 bool fitWidthToText) override;
    void showError(const QString &message) override;
    void dismiss() override;
    UnifiedPanelState *panelState() const override;
    bool isVisible() const override;
    void prepare() override;
    void readyPanel(PanelTab tab) override;
    void withdrawReadyPanel() override;
};
