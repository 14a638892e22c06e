/*
 * Runs the three onboarding pages (welcome, languages, shortcuts) in a stack, each page's button
 * leading to the next and the last one to finish(). The shortcuts live in the shared AppState;
 * each change of one signals back here, where all three are compared and the rows, the warning and
 * the Done button are recoloured. While two shortcuts are equal, finish() shakes the rows instead
 * of completing. The pages are built once in the constructor by makePage, which wraps each in a
 * scroll area.
 */
#include "mainwindow/OnboardingView.h"

#include "core/AppState.h"
#include "core/PreferenceKeys.h"
#include "mainwindow/MainWindowStyle.h"
#include "mainwindow/OnboardingRow.h"
#include "mainwindow/PageButton.h"
#include "mainwindow/recorder/ShortcutRecorderView.h"
#include "platform/Preferences.h"

#include <QComboBox>
#include <QLabel>
#include <QScrollArea>
#include <QSet>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

using namespace MainWindowStyle;
using SettingsControls::ShortcutField;

namespace {
constexpr int blockMaximumWidth = 400;
constexpr int pageSpacing = 24;
constexpr int pageSlideMs = 300;

// Stacks the items in a column and becomes their parent, so callers can create them without one.
QWidget *block(QWidget *parent, const QList<QWidget *> &items)
{
    auto *widget = new QWidget(parent);
    widget->setMaximumWidth(blockMaximumWidth);
    auto *layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    for (QWidget *item : items) {
        item->setParent(widget);
        layout->addWidget(item);
    }
    return widget;
}
} // namespace

OnboardingView::OnboardingView(QWidget *parent)
    : QWidget(parent)
    , m_pages(new QStackedWidget(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pages);
    // The order must match the page numbers, which showPage uses as stack indexes. All three pages
    // have to exist before updateDuplicates runs, since it touches the rows, warning and button
    // made with the last one.
    m_pages->addWidget(makeWelcomePage());
    m_pages->addWidget(makeLanguagesPage());
    m_pages->addWidget(makeShortcutsPage());

    // The shortcuts page reacts to every change of a binding, not to its first showing.
    for (auto changed : {&AppState::refineShortcutChanged, &AppState::translateShortcutChanged,
                         &AppState::screenshotTranslateShortcutChanged}) {
        // Colours follow a change on whatever page is showing, while the shake is kept for the
        // shortcuts page. With this view as context, the connection ends when the view is
        // destroyed, though AppState is shared.
        connect(&AppState::shared(), changed, this, [this] {
            updateDuplicates();
            if (m_currentPage >= ShortcutsPage)
                checkDuplicates();
        });
    }
    // Sets the initial colours and the warning's visibility without a shake.
    updateDuplicates();
}

QString OnboardingView::duplicateKey(const ShortcutBinding &binding)
{
    // The dash keeps the two numbers apart: 1 and 23 give "1-23", 12 and 3 give "12-3", where
    // plain joining would give 123 for both.
    return QStringLiteral("%1-%2").arg(binding.keyCode).arg(binding.modifiers.rawValue);
}

bool OnboardingView::hasDuplicateShortcuts()
{
    const AppState &state = AppState::shared();
    const QSet<QString> keys{duplicateKey(state.refineShortcut()), duplicateKey(state.translateShortcut()),
                             duplicateKey(state.screenshotTranslateShortcut())};
    // A set drops equal keys, so three different shortcuts leave 3 entries and any matching pair
    // leaves 2 or fewer.
    return keys.size() < 3;
}

bool OnboardingView::isShaking() const
{
    return m_shortcutRows[0]->isShaken() || m_shortcutRows[1]->isShaken() || m_shortcutRows[2]->isShaken();
}

bool OnboardingView::isWarningShown() const
{
    // isHidden() reports the label's own flag, so the answer holds even while another page covers
    // this one; isVisible() would be false then.
    return !m_warning->isHidden();
}

PageButton *OnboardingView::pageButton(int page) const
{
    return m_buttons[qBound(0, page, 2)];
}

OnboardingRow *OnboardingView::shortcutRow(ShortcutField field) const
{
    // The field's number is the index, the same one makeShortcutsPage stores the row under. It is
    // not clamped, unlike the page number in pageButton.
    return m_shortcutRows[int(field)];
}

ShortcutRecorderView *OnboardingView::recorder(ShortcutField field) const
{
    return m_recorders[int(field)];
}

void OnboardingView::showPage(int page)
{
    if (page == m_currentPage)
        return;
    // The number is kept as given and clamped only for the stack: page 3 shows the shortcuts page,
    // yet the signal carries 3, and the constructor's >= test still matches.
    m_currentPage = page;
    QWidget *arriving = m_pages->widget(qBound(0, page, 2));
    // The page has to be current before it slides, because slideIn takes its position at that
    // moment as the end.
    m_pages->setCurrentWidget(arriving);
    // The arriving page slides in from the trailing edge.
    const int direction = layoutDirection() == Qt::RightToLeft ? -1 : 1;
    // At a width of 600 the page starts 600 to the right, or 600 to the left in a right-to-left
    // layout. Going back to an earlier page uses the same side.
    slideIn(arriving, direction * m_pages->width(), pageSlideMs);
    Q_EMIT currentPageChanged(page);
}

void OnboardingView::checkDuplicates()
{
    if (hasDuplicateShortcuts())
        shake();
}

void OnboardingView::finish()
{
    if (hasDuplicateShortcuts()) {
        shake();
        return;
    }
    // Stored before the signal goes out, so whoever handles completed() already finds the
    // preference set.
    Preferences::shared().setBool(PreferenceKeys::hasCompletedOnboarding, true);
    Q_EMIT completed();
}

void OnboardingView::shake()
{
    // Four steps: left, back, left, back. A second shake while one runs interleaves with it;
    // the last step of either leaves the rows at rest.
    setShaken(true);
    // With steps of 60 ms the rows turn back at 60, leave again at 120 and turn back for good at
    // 180, coming to rest at about 240. The timers have this view as context, so none fires after
    // it is gone.
    QTimer::singleShot(OnboardingRow::shakeStepMs, this, [this] { setShaken(false); });
    QTimer::singleShot(2 * OnboardingRow::shakeStepMs, this, [this] { setShaken(true); });
    QTimer::singleShot(3 * OnboardingRow::shakeStepMs, this, [this] { setShaken(false); });
}

void OnboardingView::setShaken(bool shaken)
{
    for (OnboardingRow *row : m_shortcutRows)
        row->setShaken(shaken);
}

void OnboardingView::updateDuplicates()
{
    const bool duplicates = hasDuplicateShortcuts();
    for (OnboardingRow *row : m_shortcutRows)
        row->setWarning(duplicates);
    m_warning->setVisible(duplicates);
    // The button is only recoloured: a click still reaches finish(), which answers with the shake.
    m_buttons[ShortcutsPage]->setFillColor(duplicates ? gray() : blue());
}

QWidget *OnboardingView::makeWelcomePage()
{
    m_buttons[WelcomePage] = new PageButton(tr("Get Started"));
    connect(m_buttons[WelcomePage], &QPushButton::clicked, this, [this] { showPage(LanguagesPage); });
    // The null rows argument is what marks this as the welcome page in makePage.
    return makePage(QStringLiteral("sparkles"), blue(), 56, tr("Welcome to Corvane"), 28,
                    tr("Select text in any app, press a shortcut,\nand get instant refinement or translation."),
                    nullptr, m_buttons[WelcomePage], false);
}

QWidget *OnboardingView::makeLanguagesPage()
{
    using SettingsControls::LanguageField;
    // The picker is created without a parent; the OnboardingRow adopts it, block() then adopts the
    // row, and makePage the block.
    const auto row = [](const QString &title, const QString &description, LanguageField field) {
        QComboBox *picker = SettingsControls::makeLanguagePicker(field, nullptr);
        picker->setFixedWidth(200);
        return new OnboardingRow(title, description, picker);
    };
    QWidget *rows = block(nullptr,
                          {row(tr("Native Language"), tr("Your first language"), LanguageField::Native),
                           row(tr("Learning Language"), tr("The language you're studying"), LanguageField::Learning)});
    m_buttons[LanguagesPage] = new PageButton(tr("Continue"));
    connect(m_buttons[LanguagesPage], &QPushButton::clicked, this, [this] { showPage(ShortcutsPage); });
    return makePage(QStringLiteral("globe"), blue(), 48, tr("Choose Your Languages"), 24,
                    tr("Select your native language and the language\nyou're learning."), rows,
                    m_buttons[LanguagesPage], true);
}

QWidget *OnboardingView::makeShortcutsPage()
{
    const struct
    {
        QString title;
        QString description;
        ShortcutField field;
    } specs[] = {
        {tr("Refine"), tr("Fix grammar & polish your text"), ShortcutField::Refine},
        {tr("Translate"), tr("Translate between languages"), ShortcutField::Translate},
        {tr("Screenshot Translate"), tr("Capture screen area & translate text"), ShortcutField::ScreenshotTranslate},
    };
    QList<QWidget *> items;
    for (const auto &spec : specs) {
        // Recorders and rows are stored by field, not by place in the list, so the specs can be
        // reordered without breaking shortcutRow() and recorder().
        const int index = int(spec.field);
        m_recorders[index] = SettingsControls::makeShortcutRecorder(spec.field, nullptr);
        m_shortcutRows[index] = new OnboardingRow(spec.title, spec.description, m_recorders[index]);
        items.append(m_shortcutRows[index]);
    }
    m_warning = new ToneLabel(tr("Shortcuts must be different"), red());
    m_warning->setFont(styleFont(TextStyle::Caption));
    m_warning->setAlignment(Qt::AlignCenter);
    // Being the last item of the block, the warning sits right under the three rows.
    // updateDuplicates shows or hides it.
    items.append(m_warning);
    QWidget *rows = block(nullptr, items);

    m_buttons[ShortcutsPage] = new PageButton(tr("Done"));
    connect(m_buttons[ShortcutsPage], &QPushButton::clicked, this, &OnboardingView::finish);
    return makePage(QStringLiteral("keyboard"), orange(), 48, tr("Set Your Shortcuts"), 24,
                    tr("Click a shortcut to customize it, or keep the defaults."), rows, m_buttons[ShortcutsPage],
                    true);
}

QWidget *OnboardingView::makePage(const QString &symbol, const QColor &symbolColor, int symbolSize,
                                  const QString &title, int titleSize, const QString &text, QWidget *rows,
                                  PageButton *button, bool withFootnote)
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    // The gaps give way before any text does: a short window narrows them, and a window too
    // short even for the texts scrolls the page.
    layout->setContentsMargins(40, 0, 40, 0);
    layout->setSpacing(0);
    const auto gap = [layout](int height) {
        // A Preferred spacer may shrink below its height, where a Fixed one would hold it.
        layout->addSpacerItem(new QSpacerItem(0, height, QSizePolicy::Minimum, QSizePolicy::Preferred));
    };
    const auto add = [layout](QWidget *widget) {
        // The fixed vertical policy holds each widget at its preferred height, so missing space is
        // taken from the gaps.
        widget->setSizePolicy(widget->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        layout->addWidget(widget, 0, Qt::AlignHCenter);
    };
    const bool welcome = rows == nullptr;
    gap(40);
    // Here the welcome page gets a stretch that pairs with the one above the button and centres
    // its content. The other pages start at a set height, 40 + 60 = 100 when there is room, so
    // their icons line up from page to page.
    if (welcome)
        layout->addStretch(1);
    else
        gap(60);

    auto *icon = new QLabel(page);
    icon->setPixmap(tintedIcon(symbol, symbolColor, symbolSize, devicePixelRatioF()));
    add(icon);
    gap(pageSpacing);
    auto *titleLabel = new ToneLabel(title, ToneLabel::Tone::Primary, page);
    titleLabel->setFont(MainWindowStyle::font(titleSize, QFont::Bold));
    add(titleLabel);
    gap(pageSpacing);
    auto *textLabel = new ToneLabel(text, ToneLabel::Tone::Secondary, page);
    textLabel->setFont(styleFont(TextStyle::Body));
    textLabel->setAlignment(Qt::AlignCenter);
    add(textLabel);
    if (rows) {
        gap(pageSpacing);
        rows->setParent(page);
        // As wide as the block allows, or wider when its rows need more to be read whole.
        const int width = qMax(blockMaximumWidth, rows->sizeHint().width());
        // Equal minimum and maximum pin the width, which centred alignment would otherwise take
        // from the size hint: a hint of 350 gives 400, one of 460 gives 460. This also replaces
        // the maximum set in block().
        rows->setMinimumWidth(width);
        rows->setMaximumWidth(width);
        add(rows);
    }
    gap(pageSpacing);
    // Takes up the spare height, which pushes the button and footnote to the bottom.
    layout->addStretch(1);
    button->setParent(page);
    add(button);
    if (withFootnote) {
        gap(pageSpacing);
        auto *footnote =
            new ToneLabel(tr("You can change these anytime in Settings."), ToneLabel::Tone::Tertiary, page);
        footnote->setFont(styleFont(TextStyle::Caption));
        add(footnote);
    }
    gap(40);
    return scrollable(page);
}

QWidget *OnboardingView::scrollable(QWidget *page)
{
    auto *area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    // The page fills the viewport while there is room, which its stretches need in order to work,
    // and scrolls only once it cannot shrink further.
    area->setWidgetResizable(true);
    // The area takes ownership of the page, and the stack takes the area when the constructor adds
    // it.
    area->setWidget(page);
    return area;
}
