#pragma once

#include "core/ShortcutBinding.h"
#include "mainwindow/SettingsControls.h"

#include <QWidget>

class OnboardingRow;
class PageButton;
class QLabel;
class QStackedWidget;
class ShortcutRecorderView;

// The first-run face of the main window: a welcome page, the two languages, then the three
// global shortcuts. Choices go straight into AppState; finishing stores only
// "hasCompletedOnboarding". It will not finish while two shortcuts are the same.
class OnboardingView : public QWidget
{
    Q_OBJECT

public:
    enum Page { WelcomePage = 0, LanguagesPage = 1, ShortcutsPage = 2 };

    explicit OnboardingView(QWidget *parent = nullptr);

    int currentPage() const { return m_currentPage; }
    // "<keyCode>-<modifiers raw value>": two bindings clash when their keys are equal.
    static QString duplicateKey(const ShortcutBinding &binding);
    // Whether any two of AppState's three bindings are the same, read now.
    static bool hasDuplicateShortcuts();

    bool isShaking() const;
    bool isWarningShown() const;
    PageButton *pageButton(int page) const;
    OnboardingRow *shortcutRow(SettingsControls::ShortcutField field) const;
    ShortcutRecorderView *recorder(SettingsControls::ShortcutField field) const;

public Q_SLOTS:
    void showPage(int page);
    void checkDuplicates();
    // The action of "Done".
    void finish();
    // Moves all three shortcut rows left and back twice.
    void shake();

Q_SIGNALS:
    void currentPageChanged(int page);
    // The onboarding is done and "hasCompletedOnboarding" is stored.
    void completed();

private:
    QWidget *makeWelcomePage();
    QWidget *makeLanguagesPage();
    QWidget *makeShortcutsPage();
    static QWidget *scrollable(QWidget *page);
    QWidget *makePage(const QString &symbol, const QColor &symbolColor, int symbolSize, const QString &title,
                      int titleSize, const QString &text, QWidget *block, PageButton *button, bool withFootnote);
    void setShaken(bool shaken);
    void updateDuplicates();

    QStackedWidget *m_pages;
    int m_currentPage = WelcomePage;
    PageButton *m_buttons[3] = {};
    OnboardingRow *m_shortcutRows[3] = {};
    ShortcutRecorderView *m_recorders[3] = {};
    QLabel *m_warning = nullptr;
};
