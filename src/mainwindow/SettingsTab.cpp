/*
 * Builds the settings form section by section and keeps its text and status in step with values
 * held elsewhere. Controls write to AppState, whose signals lead back to the form: a click on a
 * font button changes the stored size, and resultPanelFontSizeChanged then runs applyFontSize.
 * While the sections are built, widgets are recorded in m_styled and m_labelColumn, so the first
 * applyFontSize has to follow the last section. Accessibility is polled by a timer, and each tick
 * also looks again at the shortcuts that could not be taken.
 */
#include "mainwindow/SettingsTab.h"
#include "mainwindow/MainWindowLog.h"

#include "readaloud/ReadAloudSettings.h"

#include "BuildConfig.h"
#include "app/shortcuts/KeyboardShortcutManager.h"
#include "core/AppState.h"
#include "core/Notifications.h"
#include "core/WindowFonts.h"
#include "mainwindow/LaunchAtLogin.h"
#include "mainwindow/SettingsControls.h"
#include "mainwindow/recorder/ShortcutRecorderView.h"
#include "platform/AccessibilityTrust.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

using namespace MainWindowStyle;
using SettingsControls::LanguageField;
using SettingsControls::ShortcutField;

namespace {

// The stored size as a whole number; the form's text sizes and column widths are worked out from
// it.
int fontSize()
{
    return int(AppState::shared().resultPanelFontSize());
}

QFrame *divider()
{
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// The margins are zero so that stacks nested in one another do not indent their content further;
// the inset of a section comes from group().
QVBoxLayout *stack(QWidget *widget, int spacing)
{
    auto *layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

} // namespace

SettingsTab::SettingsTab(QWidget *parent)
    : QWidget(parent)
    , m_form(new QWidget)
{
    // Read before makeAccessibility, which draws the status from this field. A permission already
    // granted at this point counts as known, so refreshAccessibility posts no notification for it.
    m_accessibilityGranted = AccessibilityTrust::shared().isTrusted();

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // At the largest sizes a row can need more than a narrow window has: it then scrolls
    // sideways rather than cutting its text.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    // The form has no parent while it is being filled. The setWidget call below hands it to the
    // scroll area, and Qt needs the form's layout to be in place by then.
    QVBoxLayout *form = stack(m_form, 16);
    auto *title = new ToneLabel(tr("Settings"), ToneLabel::Tone::Primary);
    form->addWidget(styled(title, TextStyle::Headline, QFont::DemiBold));
    form->addWidget(group(tr("General"), makeGeneral()));
    form->addWidget(group(tr("Language"), makeLanguage()));
    m_readAloudSettings = new ReadAloudSettings;
    m_readAloud = group(tr("Read Aloud"), m_readAloudSettings);
    form->addWidget(m_readAloud);
    form->addWidget(group(tr("Shortcuts"), makeShortcuts()));
    form->addWidget(group(tr("Accessibility"), makeAccessibility()));
    form->addWidget(group(tr("Contact"), makeContact()));
    form->addWidget(group(tr("About"), makeAbout()));
    form->addStretch(1);
    scroll->setWidget(m_form);

    connect(&AppState::shared(), &AppState::resultPanelFontSizeChanged, this, &SettingsTab::applyFontSize);
    // The signal reports only later changes, so the first sizes are set by hand. This call uses
    // labels, buttons and pickers that the sections above create, and would meet null pointers if
    // it came earlier.
    applyFontSize();

    m_accessibilityTimer.setInterval(accessibilityCheckIntervalMs);
    connect(&m_accessibilityTimer, &QTimer::timeout, this, &SettingsTab::refreshAccessibility);
    // Nothing here stops the timer, so the checks go on while the tab is hidden.
    m_accessibilityTimer.start();
}

// Grows in proportion to the text: 13 gives 140, and 16 gives 172.3, which applyFontSize rounds to
// 172.
qreal SettingsTab::labelColumnWidth(int bodySize)
{
    return double(bodySize) * 140.0 / 13.0;
}

// Below 13 the product drops under 200 and the floor holds: 10 would give 153.8 and so returns
// 200, while 16 gives 246.2.
qreal SettingsTab::pickerMaximumWidth(int bodySize)
{
    return qMax(200.0, double(bodySize) * 200.0 / 13.0);
}

QString SettingsTab::fontSizeText(qint64 size)
{
    return tr("Window Font Size: %1 pt").arg(size);
}

QString SettingsTab::directionText()
{
    return tr("Translation Direction (%1):").arg(AppState::shared().translateShortcut().displayString());
}

// Both values are filled in by one arg call, so a "%2" inside shortVersion would stay as it is
// instead of being replaced by the build.
QString SettingsTab::versionText(const QString &shortVersion, const QString &build)
{
    return tr("Version %1 (%2)").arg(shortVersion, build);
}

bool SettingsTab::launchAtLogin() const
{
    return m_launchAtLogin->isChecked();
}

// Only records the widget; its font is set by the next applyFontSize. Returning the same widget
// lets a call sit inside addWidget.
QWidget *SettingsTab::styled(QWidget *widget, TextStyle style, QFont::Weight weight)
{
    m_styled.append({widget, style, weight});
    return widget;
}

QLabel *SettingsTab::caption(const QString &text)
{
    auto *label = new ToneLabel(text, ToneLabel::Tone::Secondary);
    label->setWordWrap(true);
    styled(label, TextStyle::Caption);
    return label;
}

// The content arrives without a parent; adding it to the box's layout makes the box its owner.
QGroupBox *SettingsTab::group(const QString &title, QWidget *content)
{
    auto *box = new QGroupBox(title);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(content);
    return box;
}

QWidget *SettingsTab::makeGeneral()
{
    auto *general = new QWidget;
    QVBoxLayout *layout = stack(general, 8);
    m_launchAtLogin = new QCheckBox(tr("Launch at Login"));
    // Set before the signal is connected; in the other order, showing an enabled state would run
    // setLaunchAtLogin while the form is still being built.
    m_launchAtLogin->setChecked(LaunchAtLogin::isEnabled());
    connect(m_launchAtLogin, &QCheckBox::toggled, this, &SettingsTab::setLaunchAtLogin);
    layout->addWidget(m_launchAtLogin);
    layout->addWidget(caption(tr("Automatically start Corvane when you log in.")));
    layout->addWidget(divider());

    auto *stepper = new QHBoxLayout;
    stepper->setSpacing(4);
    m_fontSizeLabel = new QLabel;
    m_fontDown = new QToolButton;
    m_fontDown->setObjectName(QStringLiteral("fontSizeDown"));
    m_fontDown->setText(QStringLiteral("−"));
    m_fontDown->setToolTip(tr("Smaller"));
    m_fontUp = new QToolButton;
    m_fontUp->setObjectName(QStringLiteral("fontSizeUp"));
    m_fontUp->setText(QStringLiteral("+"));
    m_fontUp->setToolTip(tr("Larger"));
    // The size is read at the moment of the click because it can also change outside this tab. The
    // limit is tested here as well as in applyFontSize, which disables the button once the limit
    // is reached.
    connect(m_fontDown, &QToolButton::clicked, this, [] {
        AppState &state = AppState::shared();
        if (state.resultPanelFontSize() > AppState::minimumFontSize)
            state.setResultPanelFontSize(state.resultPanelFontSize() - 1);
    });
    connect(m_fontUp, &QToolButton::clicked, this, [] {
        AppState &state = AppState::shared();
        if (state.resultPanelFontSize() < AppState::maximumFontSize)
            state.setResultPanelFontSize(state.resultPanelFontSize() + 1);
    });
    stepper->addWidget(m_fontSizeLabel);
    stepper->addSpacing(8);
    stepper->addWidget(m_fontDown);
    stepper->addWidget(m_fontUp);
    stepper->addStretch(1);
    layout->addLayout(stepper);
    layout->addWidget(caption(tr("You can also press Ctrl+ and Ctrl− in the result window.")));
    return general;
}

QWidget *SettingsTab::makeLanguage()
{
    auto *language = new QWidget;
    QVBoxLayout *layout = stack(language, 12);
    // Makes one label and picker line, and records both so that applyFontSize can set their
    // widths. The layout and its widgets have no parent yet; they get one when addLayout puts the
    // line into the section.
    const auto row = [this](const QString &label, LanguageField field) {
        auto *line = new QHBoxLayout;
        auto *name = new QLabel(label);
        m_labelColumn.append(name);
        QComboBox *picker = SettingsControls::makeLanguagePicker(field, nullptr);
        picker->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        (field == LanguageField::Native ? m_nativePicker : m_learningPicker) = picker;
        line->addWidget(name);
        line->addWidget(picker, 1, Qt::AlignLeft);
        line->addStretch(0);
        return line;
    };
    layout->addLayout(row(tr("Native Language:"), LanguageField::Native));
    layout->addWidget(caption(tr("Refine explanations will be shown in this language.")));
    layout->addWidget(divider());
    layout->addLayout(row(tr("Learning Language:"), LanguageField::Learning));
    layout->addWidget(caption(tr("The language you are learning. Refine will focus on this language's rules.")));
    layout->addWidget(divider());

    auto *direction = new QWidget;
    QVBoxLayout *directionLayout = stack(direction, 4);
    m_direction = new ToneLabel(directionText(), ToneLabel::Tone::Primary);
    styled(m_direction, TextStyle::Subheadline);
    // The label's text contains the translate shortcut, so recording a new one has to rebuild the
    // whole sentence.
    connect(&AppState::shared(), &AppState::translateShortcutChanged, m_direction,
            [this] { m_direction->setText(directionText()); });
    directionLayout->addWidget(m_direction);
    directionLayout->addWidget(
        caption(tr("Auto-detected: if the text is in your native language, it translates to your learning "
                   "language. Otherwise, it translates to your native language.")));
    layout->addWidget(direction);
    return language;
}

QWidget *SettingsTab::makeShortcuts()
{
    auto *shortcuts = new QWidget;
    QVBoxLayout *layout = stack(shortcuts, 8);
    // Unlike the onboarding, the form accepts two actions with the same combination.
    const struct
    {
        QString label;
        ShortcutField field;
    } rows[] = {
        {tr("Refine:"), ShortcutField::Refine},
        {tr("Translate:"), ShortcutField::Translate},
        {tr("Screenshot Translate:"), ShortcutField::ScreenshotTranslate},
    };
    // The recorders write to AppState by themselves, so no pointer to them is kept here.
    for (const auto &row : rows) {
        auto *line = new QHBoxLayout;
        line->addWidget(new QLabel(row.label));
        line->addStretch(1);
        line->addWidget(SettingsControls::makeShortcutRecorder(row.field, nullptr));
        layout->addLayout(line);
    }
    // Keys another application holds cannot be taken; say which, so the user can pick others.
    m_unavailable = new ToneLabel(QString(), red());
    m_unavailable->setObjectName(QStringLiteral("unavailableShortcuts"));
    m_unavailable->setWordWrap(true);
    styled(m_unavailable, TextStyle::Caption);
    layout->addWidget(m_unavailable);
    // Has to come after addWidget, which gives the label its parent: making a label without a
    // parent visible would open it as a window of its own.
    updateUnavailableShortcuts();
    return shortcuts;
}

QWidget *SettingsTab::makeAccessibility()
{
    auto *accessibility = new QWidget;
    QVBoxLayout *layout = stack(accessibility, 8);
    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(tr("Accessibility Permission:")));
    row->addStretch(1);
    m_accessibilityIcon = new QLabel;
    m_accessibilityStatus = new QLabel;
    m_accessibilityStatus->setObjectName(QStringLiteral("accessibilityStatus"));
    row->addWidget(m_accessibilityIcon);
    row->addWidget(m_accessibilityStatus);
    layout->addLayout(row);
    layout->addWidget(
        caption(tr("Corvane needs accessibility access to capture selected text from other apps. Turn on "
                   "assistive technologies in your desktop's accessibility settings and sign in to an X11 "
                   "session.")));
    // Fills the icon and the text from m_accessibilityGranted, which the constructor has already
    // set.
    updateAccessibilityStatus();
    return accessibility;
}

QWidget *SettingsTab::makeContact()
{
    auto *contact = new QWidget;
    auto *layout = new QHBoxLayout(contact);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto *label = new ToneLabel(tr("Email:"), ToneLabel::Tone::Secondary);
    styled(label, TextStyle::Subheadline);
    const QString address = QStringLiteral(CORVANE_SUPPORT_EMAIL);
    // The address is escaped for both the link target and the visible text, so a character such as
    // "&" or a quote cannot break the markup.
    auto *link = new QLabel(
        QStringLiteral("<a href=\"mailto:%1\">%2</a>").arg(address.toHtmlEscaped(), address.toHtmlEscaped()));
    link->setObjectName(QStringLiteral("supportLink"));
    link->setTextFormat(Qt::RichText);
    link->setOpenExternalLinks(true);
    styled(link, TextStyle::Subheadline);
    layout->addWidget(label);
    layout->addWidget(link);
    layout->addStretch(1);
    return contact;
}

QWidget *SettingsTab::makeAbout()
{
    auto *about = new QWidget;
    QVBoxLayout *layout = stack(about, 4);
    auto *name = new ToneLabel(tr("Corvane - Refine & Translation Tool"), ToneLabel::Tone::Primary);
    layout->addWidget(styled(name, TextStyle::Subheadline, QFont::Bold));
    layout->addWidget(caption(tr("Select text in any app and use shortcuts to refine or translate.")));
    auto *version = new ToneLabel(versionText(QStringLiteral(CORVANE_VERSION), QStringLiteral(CORVANE_BUILD)),
                                  ToneLabel::Tone::Tertiary);
    version->setObjectName(QStringLiteral("versionLine"));
    layout->addWidget(styled(version, TextStyle::Caption));
    return about;
}

// The nested call cannot go on forever. If turning on fails and isEnabled gives false, unchecking
// the box calls this again with false; should that fail too, the box already matches isEnabled,
// setChecked changes nothing and no signal follows.
void SettingsTab::setLaunchAtLogin(bool enabled)
{
    QString why;
    if (LaunchAtLogin::setEnabled(enabled, &why))
        return;
    // Not an alert: the toggle going back shows it; the reason goes to the console.
    qCWarning(lcMainWindow, "[Corvane] Cannot change launching at login: %s", qUtf8Printable(why));
    // Setting the toggle back runs this again once, in the other direction.
    m_launchAtLogin->setChecked(LaunchAtLogin::isEnabled());
}

void SettingsTab::refreshAccessibility()
{
    const bool trusted = AccessibilityTrust::shared().isTrusted();
    // Compares with the previous tick, so the notification goes out once for each change from not
    // granted to granted. Losing the permission changes only the status shown. The field must be
    // overwritten after this test, or no change would ever be seen.
    if (trusted && !m_accessibilityGranted)
        Notifications::shared().post(Notifications::AccessibilityPermissionGranted);
    m_accessibilityGranted = trusted;
    updateAccessibilityStatus();
    updateUnavailableShortcuts();
}

// Shows the stored m_accessibilityGranted and does not ask the service, so callers update the
// field first. The icon is drawn for the current text size and pixel ratio; as every tick draws it
// again, a move to a screen of another scale is picked up too.
void SettingsTab::updateAccessibilityStatus()
{
    const int size = qRound(styleSize(TextStyle::Body, fontSize()));
    m_accessibilityIcon->setPixmap(tintedIcon(m_accessibilityGranted ? QStringLiteral("checkmark.circle.fill")
                                                                     : QStringLiteral("xmark.circle.fill"),
                                              m_accessibilityGranted ? green() : red(), size, devicePixelRatioF()));
    m_accessibilityStatus->setText(m_accessibilityGranted ? tr("Granted") : tr("Not Granted"));
}

void SettingsTab::updateUnavailableShortcuts()
{
    // The manager may start after the form is made, so the two-second tick looks for it too.
    KeyboardShortcutManager *manager = KeyboardShortcutManager::activeInstance();
    // This runs on every tick, and the unique connection keeps the slot from being connected again
    // each time. Qt can recognise a repeated connection only for member functions, so a lambda
    // would not do here.
    if (manager)
        connect(manager, &KeyboardShortcutManager::unavailableShortcutsChanged, this,
                &SettingsTab::updateUnavailableShortcuts, Qt::UniqueConnection);
    const QStringList names = manager ? manager->unavailableShortcuts() : QStringList();
    m_unavailable->setText(names.isEmpty() ? QString()
                                           : tr("Another application holds the keys of: %1. Record other combinations "
                                                "for them.")
                                                 .arg(names.join(QStringLiteral(", "))));
    // Without a manager the list is empty as well, and the hidden label then takes no room in the
    // form.
    m_unavailable->setVisible(!names.isEmpty());
}

void SettingsTab::applyFontSize()
{
    const int size = fontSize();
    // Everything inside follows the size; the read-aloud section reads it from here too.
    WindowFonts::set(this, WindowFonts{size});
    m_readAloudSettings->setBodySize(size);
    // Widgets without a font of their own inherit this one; those recorded in m_styled get an
    // explicit font in the loop below, which takes precedence.
    m_form->setFont(styleFont(TextStyle::Body, size));
    for (const Styled &entry : std::as_const(m_styled)) {
        // The QPointer turns null when its widget is destroyed, so a stale entry is passed over.
        if (!entry.widget)
            continue;
        QFont font = MainWindowStyle::font(styleSize(entry.style, size), entry.weight);
        entry.widget->setFont(font);
    }
    // One shared width for the labels makes the two language pickers start at the same place.
    for (QLabel *label : std::as_const(m_labelColumn))
        label->setFixedWidth(qRound(labelColumnWidth(size)));
    for (QComboBox *picker : {m_nativePicker, m_learningPicker}) {
        // The maximum is at least 200, so the minimum comes to 200 at every size: with 16 the
        // picker may be between 200 and 246 pixels wide.
        picker->setMinimumWidth(qMin(200, qRound(pickerMaximumWidth(size))));
        picker->setMaximumWidth(qRound(pickerMaximumWidth(size)));
    }
    m_fontSizeLabel->setText(fontSizeText(size));
    // At either limit the matching button is disabled, and it comes back as soon as the size moves
    // away from that limit.
    m_fontDown->setEnabled(size > AppState::minimumFontSize);
    m_fontUp->setEnabled(size < AppState::maximumFontSize);
    // The status icon is a pixmap and does not follow a font, so it has to be drawn again at the
    // new size.
    updateAccessibilityStatus();
}
