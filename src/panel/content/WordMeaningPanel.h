#pragma once

#include "core/AssistantContext.h"
#include "panel/text/FrameCoalescer.h"

#include <QWidget>

class ContentLabel;
class LiveWordLookupState;
class ResultCardBackground;
class SelectableWordDefinition;
class Spinner;
class SymbolIcon;
class QToolButton;

// The card that shows one word lookup while its meaning streams in and after it has ended.
// A failed lookup shows its message and cannot be sent to the assistant.
class WordMeaningPanel : public QWidget
{
    Q_OBJECT

public:
    explicit WordMeaningPanel(LiveWordLookupState &state, QWidget *parent = nullptr);

    // Whether the host offers asking the assistant about a selected passage.
    void setOffersAsk(bool offers);
    void flush();

    ContentLabel *headerLabel() const { return m_header; }
    QToolButton *closeButton() const { return m_close; }
    QWidget *lookingUpRow() const { return m_lookingUpRow; }
    ContentLabel *lookingUpLabel() const { return m_lookingUp; }
    SelectableWordDefinition *definition() const { return m_definition; }
    QWidget *loadingRow() const { return m_loadingRow; }
    ContentLabel *loadingLabel() const { return m_loading; }

Q_SIGNALS:
    void dismissRequested();
    void textSelected();
    void askRequested(const AssistantContext &context, const QString &note);

private:
    void render();

    LiveWordLookupState &m_state;
    FrameCoalescer m_coalescer;
    bool m_offersAsk = false;
    ContentLabel *m_header;
    QToolButton *m_close;
    QWidget *m_lookingUpRow;
    ContentLabel *m_lookingUp;
    QWidget *m_definitionBlock;
    SelectableWordDefinition *m_definition;
    QWidget *m_loadingRow;
    ContentLabel *m_loading;
};
