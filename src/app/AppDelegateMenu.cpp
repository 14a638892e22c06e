// The status menu of the tray item: rebuilt each time it opens, so its titles always show
// the current shortcuts and whether live captions run.
#include "app/AppDelegate.h"

#include "app/NoIconMenuItem.h"
#include "app/UpdateChecker.h"
#include "app/actions/TextActions.h"
#include "captions/LiveCaptionService.h"
#include "captions/ui/CaptionStartFlow.h"
#include "core/AppState.h"

#include <QMenu>
#include <QMessageBox>

namespace {
// Ties a new item to a receiver's slot. The receiver is the context of the connection, so the link
// goes when either side is destroyed, and an item can command an object other than the delegate.
template <typename Receiver, typename Slot>
void addItem(QMenu *menu, const QString &title, Receiver *receiver, Slot slot)
{
    auto *item = new NoIconMenuItem(title, menu);
    QObject::connect(item, &QAction::triggered, receiver, slot);
    menu->addAction(item);
}
}

// The menu has no parent, so whoever calls this has to see to its deletion. It is filled once
// before it is returned, and so has its items even if it is never announced as opening.
QMenu *AppDelegate::buildMenu()
{
    auto *menu = new QMenu;
    menu->setObjectName(QStringLiteral("statusMenu"));
    connect(menu, &QMenu::aboutToShow, this, &AppDelegate::menuWillOpen);
    // Some tray hosts show a copy of the menu without asking first: keep it current anyway.
    const auto refresh = [this, menu] { updateMenu(menu); };
    // The menu itself is the context object of these connections. Once it is deleted they end with
    // it, and the pointer captured in refresh is not used again.
    connect(m_appState, &AppState::refineShortcutChanged, menu, refresh);
    connect(m_appState, &AppState::translateShortcutChanged, menu, refresh);
    connect(m_appState, &AppState::screenshotTranslateShortcutChanged, menu, refresh);
    connect(&LiveCaptionService::shared(), &LiveCaptionService::isActiveChanged, menu, refresh);
    updateMenu(menu);
    return menu;
}

void AppDelegate::menuWillOpen()
{
    // Runs on every call, before any item is rebuilt, so the text actions have their source window
    // by the time a command is chosen.
    textActions()->rememberSourceWindow();
    // sender() is the menu that is opening. In a direct call it is null, and the rebuild is
    // skipped.
    if (auto *menu = qobject_cast<QMenu *>(sender()))
        updateMenu(menu);
}

void AppDelegate::updateMenu(QMenu *menu)
{
    menu->clear();
    addItem(menu, tr("Refine (%1)").arg(m_appState->refineShortcut().displayString()), this,
            &AppDelegate::manualGrammarCheck);
    addItem(menu, tr("Translate (%1)").arg(m_appState->translateShortcut().displayString()), this,
            &AppDelegate::manualTranslate);
    addItem(menu, tr("Screenshot Translate (%1)").arg(m_appState->screenshotTranslateShortcut().displayString()), this,
            &AppDelegate::manualScreenshotTranslate);
    menu->addSeparator();
    // Only the title depends on the state; both titles lead to the same slot. A change while the
    // menu exists reaches this line through isActiveChanged.
    addItem(menu, isLiveCaptionActive() ? tr("Stop Live Caption") : tr("Live Caption"), this,
            &AppDelegate::toggleLiveCaption);
    menu->addSeparator();
    addItem(menu, tr("AI Assistant"), this, &AppDelegate::openAssistant);
    addItem(menu, tr("History"), this, &AppDelegate::openHistory);
    addItem(menu, tr("Settings..."), this, &AppDelegate::openSettings);
    menu->addSeparator();
    // Filling the menu creates the update checker if nothing has asked for it yet.
    addItem(menu, tr("Check for Updates..."), updaterController(), &UpdateChecker::checkForUpdates);
    menu->addSeparator();
    addItem(menu, tr("Quit Corvane"), this, &AppDelegate::quitApp);

    QStringList titles;
    const QList<QAction *> actions = menu->actions();
    for (const QAction *action : actions)
        titles << (action->isSeparator() ? QStringLiteral("---") : action->text());
    qCDebug(lcShell, "[Corvane] Status menu: %s", qUtf8Printable(titles.join(QStringLiteral(" | "))));
}

bool AppDelegate::isLiveCaptionActive() const
{
    return LiveCaptionService::shared().isActive();
}

void AppDelegate::toggleLiveCaption()
{
    CaptionStartFlow &flow = CaptionStartFlow::shared();
    // This line runs on each toggle. Without UniqueConnection, a third toggle would leave three
    // connections and one chosen language would run the check-in three times. It comes before the
    // toggle so that a choice made during that call is heard.
    connect(&flow, &CaptionStartFlow::languageChosen, this, &AppDelegate::runInstallCheckIn, Qt::UniqueConnection);
    flow.toggleLiveCaption();
}

void AppDelegate::manualGrammarCheck()
{
    textActions()->captureSelection(PanelTab::Grammar);
}

void AppDelegate::manualTranslate()
{
    textActions()->captureSelection(PanelTab::Translate);
}

void AppDelegate::manualScreenshotTranslate()
{
    startScreenshotTranslate();
}
