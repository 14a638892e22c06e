#pragma once

#include "platform/Clipboard.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

class AccessibilityBanner;
class HistoryTab;
class QStackedWidget;
class QTabWidget;
class QVBoxLayout;

// The main window's content: the first-run onboarding until it is done, then the tabs History,
// Settings and AI Assistant with the accessibility banner above them. Tabs are selected by the
// show notifications while the tabs exist, or by AppState's pending tab when they appear.
class ContentView : public QWidget
{
    Q_OBJECT

public:
    enum Tab { HistoryTab = 0, SettingsTab = 1, AssistantTab = 2 };

    // The assistant pastes images from clipboard; none: it pastes only text.
    explicit ContentView(Clipboard *clipboard = nullptr, QWidget *parent = nullptr);

    static constexpr int accessibilityCheckIntervalMs = 2000;
    // Whether a new main window would show the first-run onboarding.
    static bool opensOnOnboarding();

    int selectedTab() const;
    bool showsOnboarding() const { return m_showOnboarding; }
    // The first-run view while it is shown.
    QWidget *onboardingView() const { return m_onboarding; }
    bool accessibilityGranted() const { return m_accessibilityGranted; }
    bool isBannerShown() const;
    // The space around the tab view: none on the AI Assistant tab.
    int tabAreaPadding() const;
    // The History tab while the tabs exist.
    ::HistoryTab *historyTab() const { return m_historyTab; }

public Q_SLOTS:
    void selectTab(int tab);
    // Takes over AppState's pending tab once, then clears it.
    void applyPendingTab();
    // One tick of the two-second re-check of the accessibility trust.
    void checkAccessibility();
    // The onboarding's end: the tabs take over.
    void finishOnboarding();

Q_SIGNALS:
    // Each time the content is shown.
    void appeared();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *makeOnboardingView();
    void buildTabArea();
    void updateBanner();
    void updateTitle();

    QPointer<Clipboard> m_clipboard;
    QStackedWidget *m_faces;
    QWidget *m_onboarding = nullptr;
    QWidget *m_working = nullptr;
    AccessibilityBanner *m_banner = nullptr;
    QVBoxLayout *m_tabAreaLayout = nullptr;
    QTabWidget *m_tabs = nullptr;
    ::HistoryTab *m_historyTab = nullptr;
    bool m_showOnboarding = false;
    bool m_accessibilityGranted = false;
    bool m_bannerDismissed = false;
    QString m_missing;
    QTimer m_accessibilityTimer;
};
