/*
 * Lets the user enter, check, store and remove the speech key, and choose and preview a voice.
 * Saving is a small state machine held in m_keyStatus: save() starts a check over the network, a
 * passed check hands the key to ReadAloudService, and the service's keyWriteFinished turns Saving
 * into the final state. setKeyStatus() redraws the status line, the Save button and the notes
 * together, so the widgets follow that one value. The service owns the key and the voice in use;
 * the widget holds a draft in the key field and follows the service through its signals.
 */
#include "readaloud/ReadAloudSettings.h"
#include "core/RestingNetwork.h"

#include "core/AppState.h"
#include "core/Notifications.h"
#include "core/Observable.h"
#include "panel/text/WheelGuard.h"
#include "readaloud/ReadAloudService.h"
#include "readaloud/SpeakButton.h"
#include "readaloud/SpeechEndpoint.h"
#include "readaloud/SpeechStream.h"
#include "resources/Symbols.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QPainter>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {
const QColor Orange(255, 149, 0);
const QColor Green(52, 199, 89);
const QColor Red(255, 59, 48);

// SourceIn keeps the alpha of what is already painted and replaces its colour, so filling the
// whole rectangle tints the icon's shape and leaves the transparent parts clear.
QPixmap symbol(const QString &name, const QColor &color, int side)
{
    QPixmap pixmap = Symbols::icon(name).pixmap(side, side);
    QPainter painter(&pixmap);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), color);
    return pixmap;
}

// Sets WindowText, the role a label draws its text with by default. A label given another
// foreground role, such as PlaceholderText, would not show this colour.
void setTextColor(QLabel *label, const QColor &color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}
}

// The order matters: the widgets are built and filled before any signal is connected. The slots
// use widgets from all over the section, so a textChanged from the first setText() would otherwise
// reach a Save button that does not exist yet.
ReadAloudSettings::ReadAloudSettings(QWidget *parent)
    : QWidget(parent)
    , m_network(new RestingNetworkAccessManager(this))
{
    ReadAloudService &service = ReadAloudService::shared();
    // A key that is already there is picked up by the setText() below; one that comes later
    // arrives through apiKeyChanged.
    service.loadKey();
    // The status icons come from the same resources as the speaker button's.
    m_preview = new SpeakButton(PreviewText, tr("Preview this voice"), this);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    // Key row: label column, then field + Save above the status line.
    auto *keyRow = new QHBoxLayout;
    keyRow->setSpacing(8);
    m_keyLabel = new QLabel(tr("Gemini API Key:"), this);
    m_keyLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    keyRow->addWidget(m_keyLabel, 0, Qt::AlignTop);
    auto *keyColumn = new QVBoxLayout;
    keyColumn->setSpacing(6);
    auto *fieldRow = new QHBoxLayout;
    m_keyField = new QLineEdit(this);
    m_keyField->setEchoMode(QLineEdit::Password);
    m_keyField->setPlaceholderText(tr("Paste your API key"));
    m_keyField->setMaximumWidth(280);
    m_keyField->setText(service.apiKey());
    fieldRow->addWidget(m_keyField, 1);
    m_saveButton = new QPushButton(tr("Save"), this);
    fieldRow->addWidget(m_saveButton);
    fieldRow->addStretch();
    keyColumn->addLayout(fieldRow);
    m_statusRow = new QWidget(this);
    auto *statusLayout = new QHBoxLayout(m_statusRow);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(4);
    m_statusIcon = new QLabel(m_statusRow);
    m_statusText = new QLabel(m_statusRow);
    m_statusText->setWordWrap(true);
    statusLayout->addWidget(m_statusIcon, 0, Qt::AlignTop);
    statusLayout->addWidget(m_statusText, 1);
    keyColumn->addWidget(m_statusRow);
    keyRow->addLayout(keyColumn, 1);
    column->addLayout(keyRow);

    m_description = new QLabel(tr("Adds a speaker button to the translation panel that reads English aloud with ")
                                   + SpeechEndpoint::ModelID
                                   + tr(", highlighting each word as it's spoken. The key stays in your keyring and "
                                        "is sent only to Google; usage is billed to your Gemini account."),
                               this);
    m_description->setWordWrap(true);
    m_description->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(m_description);

    m_link = new QLabel(this);
    // Both values go into markup, the address inside a quoted attribute, so they are escaped to
    // keep characters such as & or a quote from breaking the link.
    m_link->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                        .arg(SpeechEndpoint::keyPageURL().toHtmlEscaped(),
                             tr("Get an API key from Google AI Studio").toHtmlEscaped()));
    m_link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(m_link, &QLabel::linkActivated, this, [](const QString &url) { QDesktopServices::openUrl(QUrl(url)); });
    column->addWidget(m_link);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    auto *voiceRow = new QHBoxLayout;
    voiceRow->setSpacing(8);
    m_voiceLabel = new QLabel(tr("Voice:"), this);
    voiceRow->addWidget(m_voiceLabel);
    m_voicePicker = new QComboBox(this);
    WheelGuard::install(m_voicePicker);
    // Never narrower than its entries: a crowded row scrolls with the form instead.
    m_voicePicker->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_voicePicker->setMaximumWidth(240);
    // The entry shows name and style, while its data holds the bare name. Lookups go by the data,
    // so translated or reworded entries still match the service's voice.
    for (const ReadAloudService::Voice &voice : ReadAloudService::voices())
        m_voicePicker->addItem(voiceEntry(voice.name, voice.style), voice.name);
    // findData() gives -1 for a voice that is not in the list; the picker then shows no selection.
    m_voicePicker->setCurrentIndex(m_voicePicker->findData(service.voice()));
    voiceRow->addWidget(m_voicePicker);
    voiceRow->addWidget(m_preview);
    voiceRow->addStretch();
    column->addLayout(voiceRow);

    m_highlightNote = new QLabel(this);
    m_highlightNote->setWordWrap(true);
    m_highlightNote->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(m_highlightNote);
    m_englishNote = new QLabel(tr("Read Aloud supports English only for now — the speaker button appears when your "
                                  "learning language is English."),
                               this);
    m_englishNote->setWordWrap(true);
    setTextColor(m_englishNote, Orange);
    column->addWidget(m_englishNote);
    m_keyringNote = new QLabel(this);
    m_keyringNote->setWordWrap(true);
    m_keyringNote->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTextColor(m_keyringNote, Orange);
    column->addWidget(m_keyringNote);

    // An edit makes an old result such as Saved out of date, so it is cleared. While busy the
    // status must stay, because the keyWriteFinished slot takes an answer only in the Saving
    // state.
    connect(m_keyField, &QLineEdit::textChanged, this, [this] {
        if (m_keyStatus && !isBusy())
            setKeyStatus(std::nullopt);
        refreshSaveButton();
    });
    connect(m_keyField, &QLineEdit::returnPressed, this, &ReadAloudSettings::save);
    connect(m_saveButton, &QPushButton::clicked, this, &ReadAloudSettings::save);
    // activated comes only from the user's choice, not from setCurrentIndex(), so the voiceChanged
    // slot below can move the picker without calling setVoice() again.
    connect(m_voicePicker, &QComboBox::activated, this,
            [this](int index) { ReadAloudService::shared().setVoice(m_voicePicker->itemData(index).toString()); });
    connect(&service, &ReadAloudService::voiceChanged, this,
            [this] { m_voicePicker->setCurrentIndex(m_voicePicker->findData(ReadAloudService::shared().voice())); });
    connect(&service, &ReadAloudService::apiKeyChanged, this, [this] {
        // The key read from the keyring arrives after the section may have been built.
        if (!m_keyStatus && m_keyField->text().trimmed().isEmpty())
            m_keyField->setText(ReadAloudService::shared().apiKey());
        // canSave() compares the field with the service's key, so the button can change even when
        // the field does not.
        refreshSaveButton();
    });
    connect(&service, &ReadAloudService::highlightingChanged, this, &ReadAloudSettings::refreshNotes);
    connect(&service, &ReadAloudService::keyringErrorChanged, this, &ReadAloudSettings::refreshNotes);
    // Only an answer awaited in the Saving state counts; after resetDraft() has cleared the
    // status, a late one is ignored. The field is disabled while Saving, so its text still tells
    // whether a key was to be stored or removed.
    connect(&service, &ReadAloudService::keyWriteFinished, this, [this](const QString &error) {
        if (!m_keyStatus || m_keyStatus->kind != KeyStatusKind::Saving)
            return;
        // What was asked, from the field: a key the keyring refused is no longer the service's.
        const bool removed = m_keyField->text().trimmed().isEmpty();
        if (error.isEmpty())
            setKeyStatus(KeyStatus{removed ? KeyStatusKind::Removed : KeyStatusKind::Saved, {}});
        else
            setKeyStatus(KeyStatus{removed ? KeyStatusKind::NotRemoved : KeyStatusKind::NotSaved, error});
    });
    connect(&AppState::shared(), &AppState::learningLanguageChanged, this, &ReadAloudSettings::refreshNotes);
    connect(&Notifications::shared(), &Notifications::mainWindowDidClose, this, &ReadAloudSettings::resetDraft);

    // The signals report later changes only, so the starting state is drawn once by hand.
    applyFonts();
    refreshStatusLine();
    refreshNotes();
    refreshSaveButton();
}

ReadAloudSettings::~ReadAloudSettings()
{
    // A check still under way goes while the members its slots use exist. The QPointer is null if
    // the check is already gone, and deleting null does nothing.
    delete m_keyCheck;
}

// For the name Puck and a style X this gives "Puck — X (default)". The mark depends on the name
// written here, not on a value read from the service.
QString ReadAloudSettings::voiceEntry(const QString &name, const QString &style)
{
    QString entry = name + QStringLiteral(" — ") + style;
    if (name == QLatin1String("Puck"))
        entry += tr(" (default)");
    return entry;
}

void ReadAloudSettings::setBodySize(int size)
{
    if (assign(m_bodySize, size))
        applyFonts();
}

// Sizes are given for a body of 13 pixels and scaled from there. At 16 the caption gets 12 (16 *
// 10 / 13 = 12.3), the label column 172 and the picker's limit 295; below 13 that limit stays at
// 240.
void ReadAloudSettings::applyFonts()
{
    const double s = m_bodySize;
    QFont body = font();
    body.setPixelSize(m_bodySize);
    QFont caption = font();
    caption.setPixelSize(qRound(s * 10.0 / 13.0));
    for (QLabel *label : {m_keyLabel, m_voiceLabel})
        label->setFont(body);
    for (QLabel *label : {m_statusText, m_description, m_link, m_highlightNote, m_englishNote, m_keyringNote})
        label->setFont(caption);
    // One width for both labels lines up the key field and the voice picker.
    const int labelWidth = qRound(s * 140.0 / 13.0);
    m_keyLabel->setFixedWidth(labelWidth);
    m_voiceLabel->setFixedWidth(labelWidth);
    // 240 at the default size, growing with the text so the entries stay whole.
    m_voicePicker->setMaximumWidth(qMax(240, qRound(s * 240.0 / 13.0)));
}

QString ReadAloudSettings::draftKey() const
{
    return m_keyField->text();
}

// Passes through textChanged just as typing does, so an old result is cleared and the Save button
// follows.
void ReadAloudSettings::setDraftKey(const QString &key)
{
    m_keyField->setText(key);
}

// Both states wait for an answer, from the speech service or from the keyring. Until it comes the
// field is locked, save() does nothing and edits do not clear the status.
bool ReadAloudSettings::isBusy() const
{
    return m_keyStatus && (m_keyStatus->kind == KeyStatusKind::Checking || m_keyStatus->kind == KeyStatusKind::Saving);
}

// Spaces around the draft do not count as a change. An empty draft can be saved while the service
// has a key, which means removing it; with no key on either side there is nothing to do, unless
// the last change was not kept.
bool ReadAloudSettings::canSave() const
{
    if (isBusy())
        return false;
    const ReadAloudService &service = ReadAloudService::shared();
    // A key the keyring did not keep can be saved again.
    return m_keyField->text().trimmed() != service.apiKey() || service.isKeyUnsaved();
}

void ReadAloudSettings::save()
{
    // Tested here as well because Return in the field calls this slot without going through the
    // button.
    if (!canSave())
        return;
    const QString key = m_keyField->text().trimmed();
    // An empty key means removal, so there is nothing to check with the service first.
    if (key.isEmpty()) {
        storeKey(QString());
        return;
    }
    // Set before the check starts: this makes the section busy, which locks the field and blocks a
    // second save().
    setKeyStatus(KeyStatus{KeyStatusKind::Checking, {}});
    checkKey(key);
}

void ReadAloudSettings::storeKey(const QString &key)
{
    ReadAloudService &service = ReadAloudService::shared();
    service.setAPIKey(key);
    // Saving is the state that lets the keyWriteFinished slot set the result. With no write
    // pending there is no answer to wait for, so the result is shown at once.
    if (service.isKeyWritePending())
        setKeyStatus(KeyStatus{KeyStatusKind::Saving, {}});
    else
        setKeyStatus(KeyStatus{key.isEmpty() ? KeyStatusKind::Removed : KeyStatusKind::Saved, {}});
}

void ReadAloudSettings::checkKey(const QString &key)
{
    SpeechKeyCheck *check = SpeechServiceClient::validateAPIKey(m_network, key, this);
    // Kept so that resetDraft() and the destructor can abandon the check.
    m_keyCheck = check;
    // The key is captured by value, so what gets stored is exactly what was checked. The pointer
    // is cleared first, so a resetDraft() reached from within storeKey() finds no check to delete
    // while it is still emitting.
    connect(check, &SpeechKeyCheck::succeeded, this, [this, key] {
        m_keyCheck = nullptr;
        storeKey(key);
    });
    connect(check, &SpeechKeyCheck::failed, this, [this](const GeminiTTSError &error) {
        m_keyCheck = nullptr;
        // A rejected key shows the error's own message. Other errors are worded as a check that
        // could not be made, since they do not prove the key wrong. In both cases the service is
        // not touched and keeps the key it had.
        const QString message = error.kind() == GeminiTTSError::Kind::InvalidKey
            ? error.message()
            : tr("couldn't check the key (") + error.localizedDescription() + QLatin1Char(')');
        setKeyStatus(KeyStatus{KeyStatusKind::NotSaved, message});
    });
}

// Also ends a Saving state, but only on screen: a write already handed to the service is not
// called back.
void ReadAloudSettings::resetDraft()
{
    // Deleting the check abandons it: nothing is stored and no status follows.
    delete m_keyCheck;
    m_keyCheck = nullptr;
    m_keyField->setText(ReadAloudService::shared().apiKey());
    // Needed although setText() may have cleared the status: while busy the textChanged slot
    // leaves it alone, and the field would stay locked.
    setKeyStatus(std::nullopt);
}

// Spontaneous events come from the window system, as when minimising; the others come from the
// application hiding the widget or a parent.
void ReadAloudSettings::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A minimised window keeps the draft; leaving the tab or closing the window drops it.
    if (!event->spontaneous())
        resetDraft();
}

void ReadAloudSettings::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        refreshStatusLine();
    QWidget::changeEvent(event);
}

// The refreshes run even for an equal status, the signal only for a new kind or message. It goes
// out last, so listeners find the widgets up to date. The notes are included because the keyring
// note depends on the status message.
void ReadAloudSettings::setKeyStatus(const std::optional<KeyStatus> &status)
{
    const bool changed = m_keyStatus != status;
    m_keyStatus = status;
    refreshStatusLine();
    refreshSaveButton();
    refreshNotes();
    if (changed)
        Q_EMIT keyStatusChanged();
}

void ReadAloudSettings::refreshSaveButton()
{
    // Locking the field keeps the draft equal to the key being checked or written.
    m_keyField->setEnabled(!isBusy());
    m_saveButton->setEnabled(canSave());
}

// Puts the row back to plain text without an icon first, so each case sets only what differs and
// nothing is left over from the previous status. The icon is a little larger than the caption: 12
// pixels at body size 13, 14 at 16.
void ReadAloudSettings::refreshStatusLine()
{
    const int side = qRound(m_bodySize * 10.0 / 13.0) + 2;
    m_statusRow->setVisible(m_keyStatus.has_value());
    m_statusText->setTextInteractionFlags(Qt::NoTextInteraction);
    m_statusText->setForegroundRole(QPalette::WindowText);
    m_statusIcon->clear();
    m_statusIcon->setVisible(false);
    if (!m_keyStatus)
        return;
    // Leaving out a default lets compilers that check switches over enums point out a kind added
    // later.
    switch (m_keyStatus->kind) {
    case KeyStatusKind::Checking:
        m_statusText->setText(tr("Checking the key with Google…"));
        m_statusText->setForegroundRole(QPalette::PlaceholderText);
        break;
    case KeyStatusKind::Saving:
        m_statusText->setText(tr("Saving the key in your keyring…"));
        m_statusText->setForegroundRole(QPalette::PlaceholderText);
        break;
    case KeyStatusKind::Saved:
        m_statusIcon->setPixmap(symbol(QStringLiteral("checkmark.circle.fill"), Green, side));
        m_statusIcon->setVisible(true);
        m_statusText->setText(tr("Key verified and saved"));
        break;
    case KeyStatusKind::NotSaved:
        m_statusIcon->setPixmap(symbol(QStringLiteral("xmark.circle.fill"), Red, side));
        m_statusIcon->setVisible(true);
        m_statusText->setText(tr("Not saved: ") + m_keyStatus->message);
        // Failure texts can be selected, so the reason can be copied.
        m_statusText->setTextInteractionFlags(Qt::TextSelectableByMouse);
        break;
    case KeyStatusKind::NotRemoved:
        m_statusIcon->setPixmap(symbol(QStringLiteral("xmark.circle.fill"), Red, side));
        m_statusIcon->setVisible(true);
        m_statusText->setText(tr("Not removed: ") + m_keyStatus->message);
        m_statusText->setTextInteractionFlags(Qt::TextSelectableByMouse);
        break;
    case KeyStatusKind::Removed:
        m_statusText->setText(tr("Key removed"));
        m_statusText->setForegroundRole(QPalette::PlaceholderText);
        break;
    }
    // The messages come from elsewhere; as plain text, a tag or a "<" in them is shown as it
    // stands instead of being read as markup.
    m_statusText->setTextFormat(Qt::PlainText);
}

// Each of the three notes is worked out from current state on every call, so any signal that
// affects one of them can simply call this.
void ReadAloudSettings::refreshNotes()
{
    const ReadAloudService &service = ReadAloudService::shared();
    switch (service.highlighting()) {
    case ReadAloudService::Highlighting::Downloading:
        m_highlightNote->setText(tr("Downloading the on-device English speech model for word highlighting…"));
        break;
    case ReadAloudService::Highlighting::Unavailable:
        m_highlightNote->setText(
            tr("Word highlighting isn't available on this computer (the PocketSphinx English model is not installed); "
               "Read Aloud still works."));
        break;
    // Unknown, Checking and Ready need no note; the emptied text hides the label below.
    default:
        m_highlightNote->clear();
        break;
    }
    m_highlightNote->setVisible(!m_highlightNote->text().isEmpty());
    m_englishNote->setVisible(AppState::shared().learningLanguage() != QLatin1String("English"));
    m_keyringNote->setText(service.keyringError());
    // Not twice: the status line already says why the keyring refused.
    const bool toldByStatus = m_keyStatus && m_keyStatus->message == service.keyringError();
    // If the keyring error also stands in a NotSaved status, only the status line shows it. Once
    // an edit clears that status, setKeyStatus() comes back here and the note appears, for as long
    // as the service still reports the error.
    m_keyringNote->setVisible(!service.keyringError().isEmpty() && !toldByStatus);
}
