#pragma once

#include <QPointer>

#include <QWidget>
#include <utility>

class AssistantComposerField;
class AssistantDraftQuoteView;
class AssistantIconButtonFace;
class AssistantImageImport;
class AssistantModel;
class AssistantQuotePreview;
class AssistantReferenceView;
class AssistantRoundButton;
class AssistantView;
class AssistantToneLabel;
class Clipboard;
class QHBoxLayout;
class QKeyEvent;
class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

// The bottom of the assistant's main column: the notice line, then a card with the reference,
// quote chips, image chips, the growing question field and the bar of attach, reasoning and
// send or stop. Everything it shows lives in the model.
class AssistantComposer : public QWidget
{
    Q_OBJECT
public:
    static constexpr int MaxLines = 5;

    // Images are pasted from clipboard; none: Ctrl+V only pastes text.
    explicit AssistantComposer(AssistantModel &model, Clipboard *clipboard = nullptr, QWidget *parent = nullptr);
    ~AssistantComposer() override;

    AssistantModel &model() const { return m_model; }
    // Takes its place in the window's composer slot and keeps the window told of what it does:
    // a running image import, a request for the focus, a passage to quote.
    void attachTo(AssistantView &view);
    AssistantImageImport *imageImport() const { return m_import; }
    // Shared with the window so one quote's details show at a time.
    AssistantQuotePreview *quotePreview() const { return m_preview; }
    AssistantComposerField *field() const { return m_field; }
    // Where the reference card goes, and the card while the model holds a reference.
    QWidget *referenceSlot() const { return m_referenceSlot; }
    AssistantReferenceView *referenceView() const { return m_reference; }
    AssistantIconButtonFace *removeReferenceButton() const { return m_removeReference; }

    AssistantIconButtonFace *attachButton() const { return m_attach; }
    QToolButton *reasoningButton() const { return m_reasoning; }
    AssistantRoundButton *sendButton() const { return m_send; }
    AssistantRoundButton *stopButton() const { return m_stop; }
    QWidget *progressIndicator() const { return m_progress; }
    QLabel *noticeLabel() const;
    QList<AssistantDraftQuoteView *> quoteChips() const;
    int attachmentChipCount() const;

    // The Return rule; true when the key press was taken. `composing` is whether an input method
    // has marked text.
    bool handleReturnKey(QKeyEvent *event, bool composing);
    // Ctrl+V anywhere in the window: true when the clipboard is asked for images. When it holds
    // none, the key goes on to target, the widget it was meant for.
    bool pasteImages(QWidget *target);
    void focusField();
    void removeReference();
    void removeQuote(const QUuid &id);
    void removeAttachment(const QUuid &id);
    void stopResponse();
    void chooseImages();
    // The image picker's filters: "All images" with every format we read, then each format.
    static QStringList imageNameFilters();

Q_SIGNALS:
    // A passage of the reference card is to be quoted, with the user's note.
    void addToChatRequested(const QString &excerpt, const QString &note);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void rebuildQuotes();
    void rebuildAttachments();
    void updateReference();
    void updateNotice();
    void updateControls();
    void updateReasoning();
    void applyColors();
    // The key of a paste that found no images, to the widget it was meant for.
    void passPasteOn();

    AssistantModel &m_model;
    AssistantImageImport *m_import;
    AssistantQuotePreview *m_preview;
    AssistantToneLabel *m_notice;
    QWidget *m_card;
    QWidget *m_referenceRow;
    QWidget *m_referenceSlot;
    AssistantReferenceView *m_reference = nullptr;
    AssistantIconButtonFace *m_removeReference;
    QScrollArea *m_quoteRow;
    QHBoxLayout *m_quoteLayout;
    QScrollArea *m_attachmentRow;
    QHBoxLayout *m_attachmentLayout;
    AssistantComposerField *m_field;
    AssistantIconButtonFace *m_attach;
    QToolButton *m_reasoning;
    AssistantRoundButton *m_send;
    AssistantRoundButton *m_stop;
    QWidget *m_progress;
    bool m_watchingKeys = false;
    QPointer<QWidget> m_pasteTarget;
    bool m_passingPaste = false;
};
