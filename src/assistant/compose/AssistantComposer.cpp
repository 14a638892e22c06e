/*
 * Builds the composer's widgets and keeps them in step with the AssistantModel. User actions
 * change the model, and its change signals run the update and rebuild methods, which read the
 * state back; chips are thrown away and made anew when their list changes. Pasted and picked
 * images go through AssistantImageImport. An event filter on the application takes Ctrl+V before
 * the focused widget does, and passPasteOn() hands the key back when the clipboard held no image.
 * The composer paints the card's surface and border itself, behind m_card.
 */
#include "assistant/compose/AssistantComposer.h"

#include "assistant/compose/AssistantComposerParts.h"
#include "assistant/compose/AssistantDraftQuoteView.h"
#include "assistant/compose/AssistantImageImport.h"
#include "assistant/engine/AssistantModel.h"
#include "assistant/engine/ImageDecoding.h"
#include "assistant/style/AssistantIconButtonFace.h"
#include "assistant/style/AssistantIcons.h"
#include "assistant/style/AssistantSpinner.h"
#include "assistant/style/AssistantTile.h"
#include "assistant/style/AssistantToneLabel.h"
#include "assistant/window/AssistantReferenceView.h"
#include "assistant/window/AssistantView.h"
#include "panel/text/AssistantPalette.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QStandardPaths>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Makes a row that scrolls sideways without showing bars and hands its layout back through the out
// parameter. The layout ends in a stretch that keeps the chips at the leading edge; clearChips()
// and attachmentChipCount() count on that one extra item.
QScrollArea *chipRow(QWidget *parent, QHBoxLayout **layout)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    // Has no parent yet; setWidget() below makes the scroll area its owner.
    auto *content = new QWidget;
    content->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    *layout = new QHBoxLayout(content);
    (*layout)->setContentsMargins(5, 0, 0, 0);
    (*layout)->setSpacing(8);
    (*layout)->addStretch(1);
    scroll->setWidget(content);
    content->setAutoFillBackground(false); // setWidget() turned it on
    return scroll;
}

// Empties a row down to its closing stretch. A chip's own remove button can lead here through the
// model, with the chip's signal still being delivered, so the widget is deleted later and not at
// once. It is hidden now because it stays a child of the row until then.
void clearChips(QHBoxLayout *layout)
{
    while (layout->count() > 1) {
        QLayoutItem *item = layout->takeAt(0);
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        // takeAt() passes the layout item to the caller, and deleting it leaves the widget alone.
        delete item;
    }
}

QString capitalized(AssistantReasoning reasoning)
{
    // Every value other than Low is labelled Medium, so a further level would need its own branch
    // here.
    return reasoning == AssistantReasoning::Low ? AssistantComposer::tr("Low") : AssistantComposer::tr("Medium");
}

}

AssistantComposer::AssistantComposer(AssistantModel &model, Clipboard *clipboard, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_import(new AssistantImageImport(model, clipboard, this))
    , m_preview(new AssistantQuotePreview(this))
{
    setObjectName(QStringLiteral("assistant-composer"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(8);

    m_notice = new AssistantToneLabel(QString(), AssistantToneLabel::Tone::Secondary, 12, QFont::Normal, this);
    m_notice->setObjectName(QStringLiteral("assistant-notice"));
    m_notice->setWordWrap(true);
    m_notice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_notice->setContentsMargins(4, 0, 4, 0);
    outer->addWidget(m_notice);

    m_card = new QWidget(this);
    auto *shadow = new QGraphicsDropShadowEffect(m_card);
    // 0.06 * 255 is 15.3, rounded to an alpha of 15.
    shadow->setColor(QColor(0, 0, 0, qRound(0.06 * 255)));
    shadow->setBlurRadius(18);
    shadow->setOffset(0, 3);
    setGraphicsEffect(shadow);
    auto *card = new QVBoxLayout(m_card);
    card->setContentsMargins(10, 10, 10, 10);
    card->setSpacing(8);
    outer->addWidget(m_card);

    m_referenceRow = new QWidget(m_card);
    auto *referenceLayout = new QHBoxLayout(m_referenceRow);
    referenceLayout->setContentsMargins(5, 0, 0, 0);
    referenceLayout->setSpacing(6);
    m_referenceSlot = new QWidget(m_referenceRow);
    auto *slotLayout = new QVBoxLayout(m_referenceSlot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    referenceLayout->addWidget(m_referenceSlot, 1, Qt::AlignTop);
    m_removeReference = new AssistantIconButtonFace(QStringLiteral("xmark"), tr("Remove reference"), m_referenceRow);
    m_removeReference->setObjectName(QStringLiteral("remove-reference"));
    connect(m_removeReference, &QAbstractButton::clicked, this, &AssistantComposer::removeReference);
    referenceLayout->addWidget(m_removeReference, 0, Qt::AlignTop);
    card->addWidget(m_referenceRow);

    m_quoteRow = chipRow(m_card, &m_quoteLayout);
    card->addWidget(m_quoteRow);
    m_attachmentRow = chipRow(m_card, &m_attachmentLayout);
    // The same height as an AssistantAttachmentChip, which fixes itself at 104 by 76; the quote
    // row gets its height from its chips instead.
    m_attachmentRow->setFixedHeight(76);
    card->addWidget(m_attachmentRow);

    // The constructor keeps the composer as the field's partner for Return and repaints, so moving
    // the field into the card afterwards changes only its place in the widget tree.
    m_field = new AssistantComposerField(this);
    m_field->setParent(m_card);
    // Focusing the composer puts the cursor in its field.
    setFocusProxy(m_field);
    card->addWidget(m_field);

    auto *bar = new QHBoxLayout;
    bar->setSpacing(6);
    m_attach = new AssistantIconButtonFace(QStringLiteral("photo"), tr("Attach images"), m_card);
    m_attach->setObjectName(QStringLiteral("attach-images"));
    connect(m_attach, &QAbstractButton::clicked, this, &AssistantComposer::chooseImages);
    bar->addWidget(m_attach);

    m_reasoning = new QToolButton(m_card);
    m_reasoning->setObjectName(QStringLiteral("reasoning-effort"));
    m_reasoning->setAutoRaise(true);
    m_reasoning->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // A press opens the menu at once; the button has no action of its own.
    m_reasoning->setPopupMode(QToolButton::InstantPopup);
    m_reasoning->setToolTip(tr("Reasoning effort"));
    m_reasoning->setAccessibleName(tr("Reasoning effort"));
    QFont reasoningFont = m_reasoning->font();
    reasoningFont.setPixelSize(12);
    reasoningFont.setWeight(QFont::Medium);
    m_reasoning->setFont(reasoningFont);
    auto *menu = new QMenu(m_reasoning);
    for (AssistantReasoning level : AssistantReasonings::allCases()) {
        QAction *action = menu->addAction(capitalized(level));
        // updateReasoning() finds the current level's entry by this value, not by its translated
        // text.
        action->setData(AssistantReasonings::rawValue(level));
        connect(action, &QAction::triggered, this, [this, level] {
            if (m_model.reasoning() != level)
                m_model.setReasoning(level);
        });
    }
    m_reasoning->setMenu(menu);
    m_reasoning->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    bar->addWidget(m_reasoning);
    bar->addStretch(1);

    m_send = new AssistantRoundButton(QStringLiteral("arrow.up"), 32, 14, m_card);
    m_send->setObjectName(QStringLiteral("send-message"));
    m_send->setToolTip(tr("Send message"));
    m_send->setAccessibleName(tr("Send message"));
    connect(m_send, &QAbstractButton::clicked, this, [this] { m_model.send(); });
    m_stop = new AssistantRoundButton(QStringLiteral("stop.fill"), 32, 14, m_card);
    m_stop->setObjectName(QStringLiteral("stop-response"));
    m_stop->setToolTip(tr("Stop response"));
    m_stop->setAccessibleName(tr("Stop response"));
    connect(m_stop, &QAbstractButton::clicked, this, &AssistantComposer::stopResponse);
    // A small spinner in the send button's 32-pixel frame.
    m_progress = new QWidget(m_card);
    m_progress->setObjectName(QStringLiteral("import-progress"));
    m_progress->setFixedSize(32, 32);
    auto *progressLayout = new QHBoxLayout(m_progress);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->addWidget(new AssistantSpinner(16, m_progress), 0, Qt::AlignCenter);
    // Spinner, send and stop share one place at the end of the bar; updateControls() shows exactly
    // one of them.
    bar->addWidget(m_progress);
    bar->addWidget(m_send);
    bar->addWidget(m_stop);
    card->addLayout(bar);

    // The field and the model keep each other's text.
    connect(m_field, &QPlainTextEdit::textChanged, this, [this] { m_model.setDraft(m_field->toPlainText()); });
    // The comparison ends the round trip: typing sets the draft, the draft's signal comes back
    // here, and the texts are already equal. Setting the text again would also move the cursor to
    // the start and drop the undo history at each key.
    connect(&m_model, &AssistantModel::draftChanged, this, [this] {
        if (m_field->toPlainText() != m_model.draft())
            m_field->setPlainText(m_model.draft());
    });
    m_field->setPlainText(m_model.draft());

    connect(&m_model, &AssistantModel::noticeChanged, this, &AssistantComposer::updateNotice);
    // Only a reference that was set moves the focus to the field; removing one leaves the focus
    // where it is.
    connect(&m_model, &AssistantModel::contextChanged, this, [this] {
        updateReference();
        if (m_model.context())
            focusField();
    });
    connect(&m_model, &AssistantModel::quotesChanged, this, &AssistantComposer::rebuildQuotes);
    connect(&m_model, &AssistantModel::attachmentsChanged, this, &AssistantComposer::rebuildAttachments);
    connect(&m_model, &AssistantModel::attachmentsChanged, this, &AssistantComposer::updateControls);
    connect(&m_model, &AssistantModel::canSendChanged, this, &AssistantComposer::updateControls);
    connect(&m_model, &AssistantModel::pendingChanged, this, &AssistantComposer::updateControls);
    connect(&m_model, &AssistantModel::reasoningChanged, this, &AssistantComposer::updateReasoning);
    connect(m_import, &AssistantImageImport::importingChanged, this, &AssistantComposer::updateControls);
    connect(m_import, &AssistantImageImport::focusRequested, this, &AssistantComposer::focusField);
    connect(m_import, &AssistantImageImport::nothingToImport, this, &AssistantComposer::passPasteOn);

    // The signals report changes only, so whatever the model already holds is shown by running
    // each update once.
    updateNotice();
    updateReference();
    rebuildQuotes();
    rebuildAttachments();
    updateReasoning();
    updateControls();
    applyColors();
}

AssistantComposer::~AssistantComposer() = default;

// Defined here because the conversion to QLabel needs the full type of AssistantToneLabel, which
// the header only declares.
QLabel *AssistantComposer::noticeLabel() const
{
    return m_notice;
}

// Chips come in layout order, which rebuildQuotes() keeps equal to the model's. The closing
// stretch has no widget, so the cast gives null and it is passed over.
QList<AssistantDraftQuoteView *> AssistantComposer::quoteChips() const
{
    QList<AssistantDraftQuoteView *> chips;
    for (int i = 0; i < m_quoteLayout->count(); ++i) {
        if (auto *chip = qobject_cast<AssistantDraftQuoteView *>(m_quoteLayout->itemAt(i)->widget()))
            chips.append(chip);
    }
    return chips;
}

int AssistantComposer::attachmentChipCount() const
{
    // The closing stretch is not a chip: four layout items mean three images.
    return m_attachmentLayout->count() - 1;
}

// Returning false leaves the key to QPlainTextEdit, which inserts a line break; returning true
// ends it here. The order of the checks matters: an input method comes before everything, and
// Shift before the state of the model.
bool AssistantComposer::handleReturnKey(QKeyEvent *event, bool composing)
{
    // Return confirms the marked text of the input method and must not send a half-written
    // message.
    if (composing)
        return false;
    // Tested ahead of the pending check, so a line break can be typed at any time. Further
    // modifiers held with Shift make no difference.
    if (event->modifiers() & Qt::ShiftModifier) {
        m_field->insertPlainText(QStringLiteral("\n"));
        return true;
    }
    // Nothing can be sent now, so Return falls through to the field and the user can go on writing
    // the next message.
    if (m_model.pending() || m_import->isImporting())
        return false;
    if (m_model.canSend())
        m_model.send();
    // Taken even when there is nothing to send, so Return in an empty field adds no blank line.
    return true;
}

// The answer about the clipboard comes later through the import's signals. The target is stored
// after paste() returns, so nothingToImport must not be emitted from inside that call, or
// passPasteOn() would find no target.
bool AssistantComposer::pasteImages(QWidget *target)
{
    if (!m_import->paste())
        return false;
    m_pasteTarget = target;
    return true;
}

void AssistantComposer::passPasteOn()
{
    // Taken out first, so one paste is passed on at most once. The member is a QPointer: a widget
    // destroyed while the clipboard was being read arrives here as null. A target that has moved
    // to another window, or a composer hidden meanwhile, drops the key too.
    QWidget *target = std::exchange(m_pasteTarget, nullptr);
    if (!target || !isVisible() || target->window() != window())
        return;
    // Without this flag the event filter would catch the key sent below and ask the clipboard
    // again, without end. sendEvent() delivers before it returns, so the flag covers exactly these
    // two events.
    const QScopedValueRollback<bool> passing(m_passingPaste, true);
    // 0x16 is the control character of Ctrl+V, V being the 22nd letter; a real key press carries
    // the same text.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16"));
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16"));
    QApplication::sendEvent(target, &release);
}

void AssistantComposer::focusField()
{
    m_field->setFocus(Qt::OtherFocusReason);
}

void AssistantComposer::removeReference()
{
    // The card is not touched here: the context's change signal leads to updateReference(), which
    // drops it.
    m_model.setContext(std::nullopt);
    m_model.setNotice(std::nullopt);
}

// Edits a copy and sets the list as a whole, so the chips are rebuilt from the model and never
// removed one by one. An id that is not in the list leaves the quotes as they were, but the notice
// is cleared all the same.
void AssistantComposer::removeQuote(const QUuid &id)
{
    QList<AssistantQuote> quotes = m_model.quotes();
    quotes.removeIf([&id](const AssistantQuote &quote) { return quote.id == id; });
    m_model.setQuotes(quotes);
    m_model.setNotice(std::nullopt);
}

void AssistantComposer::removeAttachment(const QUuid &id)
{
    QList<AssistantAttachment> attachments = m_model.attachments();
    attachments.removeIf([&id](const AssistantAttachment &attachment) { return attachment.id == id; });
    m_model.setAttachments(attachments);
    m_model.setNotice(std::nullopt);
}

// Meant to be called once for a view. The connections are not unique, so a second call would make
// each addToChatRequested quote its passage twice.
void AssistantComposer::attachTo(AssistantView &view)
{
    setParent(view.composerSlot());
    view.composerSlot()->layout()->addWidget(this);
    // setFocus() ends up in the question field through the focus proxy.
    connect(&view, &AssistantView::composerFocusRequested, this, [this] { setFocus(); });
    connect(this, &AssistantComposer::addToChatRequested, &view, &AssistantView::addToChat);
    connect(m_import, &AssistantImageImport::importingChanged, &view, &AssistantView::setImportingImage);
    // An import may already be running, and importingChanged tells the view only of later changes.
    view.setImportingImage(m_import->isImporting());
}

// Does nothing when no request is running, for example when the answer ended just before the
// click.
void AssistantComposer::stopResponse()
{
    if (m_model.request())
        m_model.cancelRequest();
}

// The dialog is opened without blocking: this method returns at once, the files arrive through
// filesSelected, and the dialog deletes itself when closed. Cancelling emits no filesSelected, so
// nothing is imported.
void AssistantComposer::chooseImages()
{
    const QStringList filters = imageNameFilters();
    QFileDialog *dialog = new QFileDialog(window(), tr("Attach images"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    // The user's pictures, not wherever the program was started from.
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    dialog->setDirectory(!pictures.isEmpty() && QFileInfo(pictures).isDir() ? pictures : QDir::homePath());
    dialog->setNameFilters(filters);
    // first() needs a list that is not empty; imageNameFilters() ensures that by always adding its
    // combined entry.
    dialog->selectNameFilter(filters.first());
    connect(dialog, &QFileDialog::filesSelected, this,
            [this](const QStringList &files) { m_import->importFiles(files); });
    dialog->open();
}

QStringList AssistantComposer::imageNameFilters()
{
    // "All images" first, so PNG and JPEG files show at once; then one filter per format, only
    // of the formats an attachment is decoded from, whatever image plugins are installed.
    const QMimeDatabase database;
    QStringList every;
    QStringList filters;
    for (const QString &name : ImageDecoding::decodedMimeTypes()) {
        const QMimeType type = database.mimeTypeForName(name);
        // A type this system's MIME database does not know, or knows no file pattern for, cannot
        // make a filter and is left out.
        if (!type.isValid() || type.globPatterns().isEmpty())
            continue;
        // A pattern shared by two types is listed once. A type with *.png followed by one with
        // *.jpg and *.jpeg gives "All images (*.png *.jpg *.jpeg)".
        for (const QString &pattern : type.globPatterns()) {
            if (!every.contains(pattern))
                every.append(pattern);
        }
        filters.append(type.filterString());
    }
    filters.prepend(tr("All images (%1)").arg(every.join(QLatin1Char(' '))));
    return filters;
}

// Installed on the application, this sees the events of all its objects, so the tests narrow them
// down to key presses for widgets of this window. isWidgetType() has to come before the cast.
// While a modal dialog is open, or the composer is hidden, Ctrl+V is left alone.
bool AssistantComposer::eventFilter(QObject *watched, QEvent *event)
{
    // Ctrl+V with no other modifier anywhere in the window; Caps Lock plays no part.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() && isVisible()
        && static_cast<QWidget *>(watched)->window() == window() && !QApplication::activeModalWidget()) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Masking leaves out flags such as the keypad's, which would otherwise make the comparison
        // with plain Ctrl fail.
        const Qt::KeyboardModifiers mods =
            key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
        // The clipboard is asked off this thread; text goes on to the widget once it is known
        // that no image is there.
        if (key->key() == Qt::Key_V && mods == Qt::ControlModifier && !m_passingPaste
            && pasteImages(static_cast<QWidget *>(watched)))
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

void AssistantComposer::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A widget can be shown many times, but the filter is installed at the first only. It stays
    // while the composer is hidden, which is why eventFilter() tests isVisible(); QObject removes
    // it on destruction.
    if (m_watchingKeys)
        return;
    m_watchingKeys = true;
    // Ctrl+V is taken before the focused widget of this window sees it.
    qApp->installEventFilter(this);
}

// The icons are pixmaps tinted in the colours of the moment, so a new palette needs new ones.
// applyColors() sets a palette on the reasoning button alone, so it does not lead back here.
void AssistantComposer::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyColors();
}

void AssistantComposer::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards puts the 1-pixel border on whole pixels: a card 100 wide is outlined
    // from 0.5 to 99.5, and the line covers the first and the last pixel column.
    const QRectF box = QRectF(m_card->geometry()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(box, 17, 17);
    painter.fillPath(path, AssistantPalette::surface(this));
    // The focus is read at paint time; the field calls update() on the composer whenever it gains
    // or loses it.
    painter.setPen(QPen(m_field->hasFocus() ? AssistantPalette::focusBorder(this) : AssistantPalette::border(this), 1));
    painter.drawPath(path);
}

void AssistantComposer::rebuildQuotes()
{
    // The old chips leave the layout here, so quoteChips() below finds only new ones although the
    // old widgets still exist.
    clearChips(m_quoteLayout);
    int index = 0;
    for (const AssistantQuote &quote : m_model.quotes()) {
        auto *chip = new AssistantDraftQuoteView(quote, m_preview, m_quoteRow->widget());
        connect(chip, &AssistantDraftQuoteView::removeRequested, this, &AssistantComposer::removeQuote);
        // The running index keeps the chips in the model's order and in front of the closing
        // stretch.
        m_quoteLayout->insertWidget(index++, chip, 0, Qt::AlignVCenter);
    }
    m_quoteRow->setVisible(!m_model.quotes().isEmpty());
    int height = 0;
    for (AssistantDraftQuoteView *chip : quoteChips()) {
        // Width comes first, because the height of wrapped text depends on it: a chip takes its
        // preferred width up to its maximum, then the height for that width.
        const int width = std::min(chip->sizeHint().width(), chip->maximumWidth());
        chip->setFixedWidth(width);
        const int chipHeight = chip->heightForWidth(width);
        // heightForWidth() is -1 for a widget whose height does not depend on its width; the size
        // hint serves then.
        chip->setFixedHeight(chipHeight > 0 ? chipHeight : chip->sizeHint().height());
        height = std::max(height, chip->height());
    }
    // The row is as high as its tallest chip: chips of 28 and 44 give 44. Without quotes it is 0,
    // and the row is hidden anyway.
    m_quoteRow->setFixedHeight(height);
}

void AssistantComposer::rebuildAttachments()
{
    clearChips(m_attachmentLayout);
    int index = 0;
    for (const AssistantAttachment &attachment : m_model.attachments()) {
        auto *chip = new AssistantAttachmentChip(attachment.id, attachment.data, m_attachmentRow->widget());
        connect(chip, &AssistantAttachmentChip::removeRequested, this, &AssistantComposer::removeAttachment);
        m_attachmentLayout->insertWidget(index++, chip);
    }
    m_attachmentRow->setVisible(!m_model.attachments().isEmpty());
}

// Three cases: no context drops the card and hides the row, an equal context leaves the card
// alone, and a different one replaces it.
void AssistantComposer::updateReference()
{
    const auto &context = m_model.context();
    m_referenceRow->setVisible(bool(context));
    // A new reference starts collapsed; the same one keeps its card as the user left it.
    if (m_reference && (!context || m_reference->context() != *context)) {
        m_reference->hide();
        m_reference->deleteLater();
        // Cleared at once, since the widget goes away later and referenceView() must not return it
        // until then. The null also lets the code below make the new card.
        m_reference = nullptr;
    }
    if (!context || m_reference)
        return;
    m_reference = new AssistantReferenceView(*context, true, AssistantToneLabel::Tone::Primary, 12, m_referenceSlot);
    connect(m_reference, &AssistantReferenceView::addToChatRequested, this, &AssistantComposer::addToChatRequested);
    m_referenceSlot->layout()->addWidget(m_reference);
}

void AssistantComposer::updateNotice()
{
    const auto &notice = m_model.notice();
    m_notice->setText(notice.value_or(QString()));
    // Visibility follows whether a notice is set, not whether its text is empty.
    m_notice->setVisible(bool(notice));
}

// A running import goes before a pending answer: with both, the spinner shows and stop is hidden.
// With neither, send shows, enabled only when the model can send.
void AssistantComposer::updateControls()
{
    const bool pending = bool(m_model.pending());
    const bool importing = m_import->isImporting();
    const bool full = m_model.attachments().size() >= AssistantImageImport::Limit;
    m_attach->setEnabled(!importing && !pending && !full);
    // The tooltip tells why the button is disabled once the limit is reached; during an import or
    // a pending answer it keeps its usual text.
    m_attach->setToolTip(full ? tr("Up to %1 images per message").arg(AssistantImageImport::Limit)
                              : tr("Attach images"));
    m_reasoning->setEnabled(!pending);
    m_progress->setVisible(importing);
    m_send->setVisible(!importing && !pending);
    m_send->setEnabled(m_model.canSend());
    m_send->setFace(m_model.canSend() ? AssistantRoundButton::Face::Badge : AssistantRoundButton::Face::Muted);
    m_stop->setVisible(!importing && pending);
}

void AssistantComposer::updateReasoning()
{
    const AssistantReasoning current = m_model.reasoning();
    m_reasoning->setText(capitalized(current));
    m_reasoning->setAccessibleDescription(capitalized(current));
    // Visits every entry, so the level chosen before loses its checkmark as the new one gains it.
    for (QAction *action : m_reasoning->menu()->actions()) {
        const bool checked = action->data().toString() == AssistantReasonings::rawValue(current);
        action->setIcon(checked ? QIcon(AssistantIcons::tinted(
                            QStringLiteral("checkmark"), AssistantLabelColors::label(this), 12, devicePixelRatioF()))
                                : QIcon());
    }
}

void AssistantComposer::applyColors()
{
    const qreal dpr = devicePixelRatioF();
    const QColor secondary = AssistantLabelColors::secondary(this);
    m_reasoning->setIcon(QIcon(AssistantIcons::tinted(QStringLiteral("slider.horizontal.3"), secondary, 12, dpr)));
    QPalette reasoningPalette = m_reasoning->palette();
    reasoningPalette.setColor(QPalette::ButtonText, secondary);
    m_reasoning->setPalette(reasoningPalette);
    // The checkmark is tinted as well, so it has to be made again in the new label colour.
    updateReasoning();
    update();
}
