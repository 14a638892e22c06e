/*
 * Keeps the tab buttons and the content in step with a shared state object. A click runs
 * selectTab, which only changes the state; the state's selectedTabChanged signal then leads to
 * showSelectedTab, which marks the buttons and swaps the content. One content widget is kept at a
 * time, and the state is held weakly, so the methods check it before use. Font size and colours
 * are applied separately, at construction and again on change.
 */
#include "panel/window/UnifiedPanelView.h"

#include "core/AppState.h"
#include "core/WindowFonts.h"
#include "panel/UnifiedPanelState.h"
#include "panel/content/GrammarContent.h"
#include "panel/content/TranslationContent.h"
#include "panel/text/PanelStyle.h"
#include "panel/window/CopiedToast.h"
#include "panel/window/TabBarButton.h"
#include "panel/window/TabContentFactory.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

UnifiedPanelView::UnifiedPanelView(UnifiedPanelState *state, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
    , m_contentHost(new QVBoxLayout)
    , m_divider(new QWidget(this))
    , m_tabBar(new QWidget(this))
    // Tab titles are the product's own words and stay as they are in every language.
    , m_refineButton(new TabBarButton(QStringLiteral("Refine"), QStringLiteral("wand.and.sparkles.inverse"), m_tabBar))
    , m_translateButton(new TabBarButton(QStringLiteral("Translate"), QStringLiteral("globe"), m_tabBar))
    , m_toast(nullptr)
{
    setMinimumSize(580, 420);
    m_contentHost->setContentsMargins(0, 0, 0, 0);

    m_divider->setFixedHeight(1);
    m_divider->setAutoFillBackground(true);

    m_tabBar->setFixedHeight(44);
    m_tabBar->setAutoFillBackground(true);
    auto *bar = new QHBoxLayout(m_tabBar);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(0);
    bar->addWidget(m_refineButton);
    bar->addWidget(m_translateButton);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(m_contentHost, 1);
    layout->addWidget(m_divider);
    layout->addWidget(m_tabBar);

    // The toast belongs to no layout, so resizeEvent has to move it.
    m_toast = new CopiedToast(this);

    connect(m_refineButton, &QAbstractButton::clicked, this, [this] { selectTab(PanelTab::Grammar); });
    connect(m_translateButton, &QAbstractButton::clicked, this, [this] { selectTab(PanelTab::Translate); });
    connect(&AppState::shared(), &AppState::resultPanelFontSizeChanged, this, &UnifiedPanelView::applyFontSize);
    if (state) {
        connect(state, &UnifiedPanelState::selectedTabChanged, this, &UnifiedPanelView::showSelectedTab);
        connect(state, &UnifiedPanelState::showCopiedToastChanged, this, [this] {
            if (m_state)
                m_toast->setPresent(m_state->showCopiedToast());
        });
    }
    // The signals report only later changes, so the starting values are applied by hand. Without a
    // state, the last call returns early and the content area stays empty.
    applyFontSize();
    applyColours();
    showSelectedTab();
}

TabBarButton *UnifiedPanelView::tabButton(PanelTab tab) const
{
    return tab == PanelTab::Grammar ? m_refineButton : m_translateButton;
}

void UnifiedPanelView::selectTab(PanelTab tab)
{
    if (!m_state || m_state->selectedTab() == tab)
        return;
    // The state gets the new tab first, so that whatever the request sets off already finds it
    // selected.
    m_state->setSelectedTab(tab);
    m_state->requestTabSwitch(tab);
}

void UnifiedPanelView::showSelectedTab()
{
    if (!m_state)
        return;
    const PanelTab tab = m_state->selectedTab();
    m_refineButton->setSelected(tab == PanelTab::Grammar);
    m_translateButton->setSelected(tab == PanelTab::Translate);
    // m_shownTab starts as Grammar before anything is built, so the content pointer must be tested
    // too, or a first showing of Grammar would leave the panel empty.
    if (m_content && m_shownTab == tab)
        return;
    // A new tab starts its content afresh.
    delete m_content;
    m_shownTab = tab;
    m_content = makeTabContent(tab, *m_state, *this);
    // Deleting the old widget also took it out of this layout, so the new one stands alone.
    m_contentHost->addWidget(m_content);
    // A newly made child is stacked above its older siblings and would cover the toast.
    m_toast->raise();
}

void UnifiedPanelView::flush()
{
    // The cast gives null when there is no content, so flushing an empty panel does nothing.
    if (auto *grammar = qobject_cast<GrammarContent *>(m_content))
        grammar->flush();
    else if (auto *translation = qobject_cast<TranslationContent *>(m_content))
        translation->flush();
}

void UnifiedPanelView::applyFontSize()
{
    WindowFonts::set(this, WindowFonts{int(AppState::shared().resultPanelFontSize())});
}

void UnifiedPanelView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_toast->isPresent())
        m_toast->move(m_toast->restingPosition());
}

void UnifiedPanelView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // applyColours sets palettes on the two children only, so it doesn't trigger this event on the
    // view again.
    if (event->type() == QEvent::PaletteChange)
        applyColours();
}

void UnifiedPanelView::applyColours()
{
    QPalette palette = m_tabBar->palette();
    // Once set explicitly, this colour no longer follows the parent's palette and must be copied
    // again after each change.
    palette.setColor(QPalette::Window, this->palette().color(QPalette::Window));
    m_tabBar->setPalette(palette);
    QPalette line = m_divider->palette();
    line.setColor(QPalette::Window, PanelStyle::separatorColor());
    m_divider->setPalette(line);
}
