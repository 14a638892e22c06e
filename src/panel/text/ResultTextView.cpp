#include "panel/text/ResultTextView.h"

#include "panel/text/InlineMarkdown.h"
#include "panel/text/LongTableText.h"
#include "panel/text/PlainText.h"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

bool isBreakingSpace(QChar c)
{
    return c.isSpace() || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}

} // namespace

ResultTextView::ResultTextView(QWidget *parent)
    : QTextEdit(parent)
    , m_writer(document())
    , m_selectionAction(new ResultSelectionAction(this))
{
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    // A word wider than the view breaks inside instead of running off the edge.
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setContextMenuPolicy(Qt::NoContextMenu);
    // The text sits on its owner's background; a palette is far cheaper than a style sheet.
    QPalette transparent = palette();
    transparent.setColor(QPalette::Base, Qt::transparent);
    setPalette(transparent);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    document()->setDocumentMargin(0);
    setContentsMargins(0, 0, 0, 0);
    viewport()->setCursor(Qt::IBeamCursor);

    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);

    m_pendingClick.setSingleShot(true);
    connect(&m_pendingClick, &QTimer::timeout, this, &ResultTextView::reportPendingClick);
    // A chip sent after the owner stopped offering it goes nowhere.
    connect(m_selectionAction, &ResultSelectionAction::sent, this,
            [this](const QString &selection, const QString &note) {
                if (m_offersSelectionAction)
                    Q_EMIT selectionActionSent(selection, note);
            });
    LongTableObjectHandler::install(document());
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this, [this] {
        placeLongTables();
        const int height = qCeil(document()->size().height());
        if (height != m_lastHeight) {
            m_lastHeight = height;
            updateGeometry();
        }
    });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &ResultTextView::placeLongTables);
    connect(this, &QTextEdit::selectionChanged, this, &ResultTextView::highlightLongTables);
}

ResultTextView::~ResultTextView()
{
    m_selectionAction->dismiss();
}

void ResultTextView::applyContent(const AttributedContent &content, bool keepsSelectionOnAppend, qsizetype sameBlocks)
{
    // Read before the write moves it.
    const TextHelpers::TextRange selection = selectedRange();
    // The writer finds the first changed block anyway; equal content ends here. While it writes,
    // the tables' views wait: their blocks may be gone.
    m_writing = true;
    const bool written = m_writer.setContent(content, sameBlocks);
    m_writing = false;
    if (!written)
        return;
    // The string changes only from the first rewritten block on: compare and rebuild that tail,
    // so a streamed reply costs its new text, not its whole text, on every chunk.
    const qsizetype first = m_writer.firstRewrittenBlock();
    const qsizetype tailStart =
        first < qsizetype(m_blockStarts.size()) ? m_blockStarts[size_t(first)] : m_string.size();
    m_blockStarts.resize(size_t(first));
    QString newTail;
    for (qsizetype i = first; i < content.blocks.size(); ++i) {
        m_blockStarts.push_back(tailStart + newTail.size());
        content.appendString(i, newTail);
    }
    const QStringView oldTail = QStringView(m_string).mid(tailStart);
    const bool keepSelection = newTail == oldTail
        || (selection.length > 0 && keepsSelectionOnAppend && QStringView(newTail).startsWith(oldTail));
    m_string.truncate(tailStart);
    m_string += newTail;
    m_measurementStale = true;
    updateLongTables(first);

    if (keepSelection && selection.end() <= document()->characterCount() - 1) {
        setSelectedRange(selection);
    } else {
        m_selectionAction->dismiss();
        setSelectedRange({0, 0});
    }
}

void ResultTextView::updateLongTables(qsizetype first)
{
    const AttributedContent &content = m_writer.content();
    size_t next = 0;
    while (next < m_longTables.size() && m_longTables[next].block < first)
        ++next;
    // A table that grows keeps its view: the rows it already shows are not written again.
    for (qsizetype i = first; i < content.blocks.size(); ++i) {
        if (!content.blocks[i].isLongTable)
            continue;
        if (next == m_longTables.size()) {
            auto *view = new LongTableText(viewport());
            view->setAccessibleName(tr("Table"));
            m_longTables.push_back({i, view});
        }
        m_longTables[next].block = i;
        m_longTables[next].view->setTable(content.blocks[i].longTable);
        m_longTables[next].view->show();
        ++next;
    }
    for (size_t i = next; i < m_longTables.size(); ++i)
        delete m_longTables[i].view;
    m_longTables.resize(next);
    placeLongTables();
    highlightLongTables();
}

void ResultTextView::placeLongTables()
{
    if (m_longTables.empty() || m_writing)
        return;
    QAbstractTextDocumentLayout *layout = document()->documentLayout();
    const QPoint scrolled(horizontalScrollBar()->value(), verticalScrollBar()->value());
    for (const LongTable &table : m_longTables) {
        const QTextBlock block = document()->findBlock(m_writer.blockStart(table.block));
        const QRectF blockRect = layout->blockBoundingRect(block);
        if (!block.layout() || block.layout()->lineCount() == 0)
            continue;
        // The object stands on the line's baseline.
        const QTextLine line = block.layout()->lineAt(0);
        const QSizeF size = LongTableText::objectSize(block.begin().fragment().charFormat(), document()->textWidth());
        const QRectF object(blockRect.left() + line.x(), blockRect.top() + line.y() + line.ascent() - size.height(),
                            size.width(), size.height());
        const int inset = LongTableText::Outline;
        table.view->setGeometry(object.toRect().adjusted(inset, inset, -inset, -inset).translated(-scrolled));
    }
}

void ResultTextView::highlightLongTables()
{
    if (m_writing)
        return;
    const QTextCursor cursor = textCursor();
    for (const LongTable &table : m_longTables) {
        const int at = m_writer.blockStart(table.block);
        table.view->setHighlighted(cursor.selectionStart() <= at && at < cursor.selectionEnd());
    }
}

QString ResultTextView::selectedPlainText() const
{
    const QTextCursor cursor = textCursor();
    int from = cursor.selectionStart();
    const int end = cursor.selectionEnd();
    QString text;
    const auto take = [&](int to) {
        QTextCursor part(document());
        part.setPosition(from);
        part.setPosition(to, QTextCursor::KeepAnchor);
        text += part.selectedText();
    };
    // A long table's object stands for all its rows.
    for (const LongTable &table : m_longTables) {
        const int at = m_writer.blockStart(table.block);
        if (at < from || at >= end)
            continue;
        take(at);
        text += m_writer.content().blocks[table.block].longTable.rows.join(u'\n');
        from = at + 1;
    }
    take(end);
    return PlainText::handedOn(text);
}

TextHelpers::TextRange ResultTextView::selectedRange() const
{
    const QTextCursor cursor = textCursor();
    return {cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart()};
}

void ResultTextView::setSelectedRange(const TextHelpers::TextRange &range)
{
    QTextCursor cursor(document());
    const qsizetype last = document()->characterCount() - 1;
    cursor.setPosition(int(std::clamp<qsizetype>(range.location, 0, last)));
    cursor.setPosition(int(std::clamp<qsizetype>(range.end(), 0, last)), QTextCursor::KeepAnchor);
    setTextCursor(cursor);
}

std::optional<ResultWordHit> ResultTextView::wordHit(const QPointF &point) const
{
    QAbstractTextDocumentLayout *layout = document()->documentLayout();
    if (!layout || document()->isEmpty())
        return std::nullopt;
    // Viewport to document coordinates.
    const QPointF docPoint = point + QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
    const int near = layout->hitTest(docPoint, Qt::FuzzyHit);
    if (near < 0)
        return std::nullopt;
    const QTextBlock block = document()->findBlock(near);
    if (!block.isValid() || !block.layout())
        return std::nullopt;
    const QRectF blockRect = layout->blockBoundingRect(block);
    const QPointF inBlock = docPoint - blockRect.topLeft();
    const QTextLayout *textLayout = block.layout();
    const QString text = block.text();
    for (int l = 0; l < textLayout->lineCount(); ++l) {
        const QTextLine line = textLayout->lineAt(l);
        if (inBlock.y() < line.y() || inBlock.y() >= line.y() + line.height())
            continue;
        // The character under the point, not the nearest cursor boundary.
        const int index = line.xToCursor(inBlock.x(), QTextLine::CursorOnCharacter);
        if (index < line.textStart() || index >= line.textStart() + line.textLength() || index >= text.size())
            return std::nullopt;
        const int next = textLayout->nextCursorPosition(index, QTextLayout::SkipCharacters);
        const qreal x1 = line.cursorToX(index);
        const qreal x2 = line.cursorToX(qMin(next, line.textStart() + line.textLength()));
        if (inBlock.x() < qMin(x1, x2) || inBlock.x() >= qMax(x1, x2))
            return std::nullopt;
        if (isBreakingSpace(text[index]))
            return std::nullopt;
        int start = index;
        while (start > 0 && !isBreakingSpace(text[start - 1]))
            --start;
        int end = index;
        while (end < text.size() && !isBreakingSpace(text[end]))
            ++end;
        const TextHelpers::EdgeSplit split = TextHelpers::splitEdgePunctuation(text.mid(start, end - start));
        if (split.core.isEmpty())
            return std::nullopt;
        return ResultWordHit{split.core, {block.position() + start + split.leading.size(), split.core.size()}};
    }
    return std::nullopt;
}

int ResultTextView::measuredHeight(qreal width)
{
    if (!m_measurementText) {
        m_measurementText = std::make_unique<QTextDocument>();
        m_measurementText->setDocumentMargin(0);
        m_measurementText->setDefaultFont(document()->defaultFont());
        LongTableObjectHandler::install(m_measurementText.get());
        m_measurementWriter = std::make_unique<AttributedDocumentWriter>(m_measurementText.get());
    }
    if (m_measurementStale) {
        // A new text option lays the whole copy out again; it seldom changes.
        const QTextOption option = document()->defaultTextOption();
        const QTextOption kept = m_measurementText->defaultTextOption();
        if (option.wrapMode() != kept.wrapMode() || option.alignment() != kept.alignment()
            || option.flags() != kept.flags() || option.tabs() != kept.tabs()
            || option.textDirection() != kept.textDirection() || option.tabStopDistance() != kept.tabStopDistance())
            m_measurementText->setDefaultTextOption(option);
        m_measurementWriter->setContent(m_writer.content());
        m_measurementStale = false;
    }
    m_measurementText->setTextWidth(width);
    return qCeil(m_measurementText->documentLayout()->documentSize().height());
}

int ResultTextView::heightForWidth(int width) const
{
    // No usable width: no preference, the layout's default sizing applies.
    if (width <= 0)
        return -1;
    // The shown document is already laid out at the view's width; other widths are measured
    // on the private copy so the view's own layout is never disturbed.
    if (width == viewport()->width() && document()->textWidth() == width)
        return qCeil(document()->size().height());
    return const_cast<ResultTextView *>(this)->measuredHeight(width);
}

QSize ResultTextView::sizeHint() const
{
    const int width = qMax(viewport()->width(), 100);
    return {width, heightForWidth(width)};
}

QSize ResultTextView::minimumSizeHint() const
{
    return {0, 0};
}

void ResultTextView::mousePressEvent(QMouseEvent *event)
{
    // Qt reports a second press as a double click; a third counts on from the timing.
    const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    const bool quick = m_lastPress.isValid() && m_lastPress.elapsed() <= interval
        && (event->position() - m_lastPressPos).manhattanLength() <= 4;
    handleMouseDown(event, quick && m_clickCount >= 2 ? m_clickCount + 1 : 1);
}

void ResultTextView::mouseDoubleClickEvent(QMouseEvent *event)
{
    handleMouseDown(event, 2);
}

void ResultTextView::handleMouseDown(QMouseEvent *event, int clickCount)
{
    m_clickCount = clickCount;
    m_lastPress.start();
    m_lastPressPos = event->position();
    m_pendingClick.stop();
    m_pendingHit.reset();
    if (ResultSelectionAction *chip = ResultSelectionAction::current())
        chip->dismiss();
    if (clickCount == 2 && m_waitsForDoubleClick) {
        m_consumedPress = true;
        event->accept();
        Q_EMIT doubleClicked();
        return;
    }
    m_consumedPress = false;
    m_pressString = m_string;
    m_pressAnchor = anchorAt(event->position().toPoint());
    if (clickCount == 2) {
        QTextEdit::mouseDoubleClickEvent(event);
        return;
    }
    // A press inside the selection starts a new selection, not a drag of the old one.
    QTextCursor cursor = textCursor();
    if (cursor.hasSelection()) {
        cursor.clearSelection();
        setTextCursor(cursor);
    }
    QTextEdit::mousePressEvent(event);
}

void ResultTextView::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_consumedPress) {
        m_consumedPress = false;
        event->accept();
        return;
    }
    // A click on a link follows it; the text control would select the link's text instead.
    const QString anchor = anchorAt(event->position().toPoint());
    if (m_clickCount == 1 && !anchor.isEmpty() && anchor == m_pressAnchor && !textCursor().hasSelection()) {
        event->accept();
        // Text from the model decides the target: only web links are opened.
        const QUrl url(anchor);
        if (InlineMarkdown::isWebLink(url))
            QDesktopServices::openUrl(url);
        return;
    }
    QTextEdit::mouseReleaseEvent(event);

    if (textCursor().hasSelection()) {
        QPointer<ResultTextView> self(this);
        Q_EMIT textSelected();
        // A listener may have closed the window that holds this view.
        if (self && m_offersSelectionAction)
            m_selectionAction->showChip(this, m_selectionKind);
        return;
    }

    if (m_clickCount != 1)
        return;
    // The word is the one that was pressed, as the click began there.
    m_pendingHit = wordHit(m_lastPressPos);
    m_pendingClick.start(m_waitsForDoubleClick ? QGuiApplication::styleHints()->mouseDoubleClickInterval() : 0);
}

QMimeData *ResultTextView::createMimeDataFromSelection() const
{
    auto *data = new QMimeData;
    data->setText(selectedPlainText());
    return data;
}

void ResultTextView::reportPendingClick()
{
    // A text that changed meanwhile (a streaming answer) never gets a click meant for the old one.
    if (!window() || !isVisible() || m_string != m_pressString)
        return;
    const std::optional<ResultWordHit> hit = m_pendingHit;
    m_pendingHit.reset();
    Q_EMIT wordClicked(hit);
}

void ResultTextView::resizeEvent(QResizeEvent *event)
{
    QTextEdit::resizeEvent(event);
    placeLongTables();
    updateGeometry();
}

void ResultTextView::changeEvent(QEvent *event)
{
    QTextEdit::changeEvent(event);
    if (event->type() == QEvent::ParentChange && !window())
        m_selectionAction->dismiss();
}

void ResultTextView::hideEvent(QHideEvent *event)
{
    QTextEdit::hideEvent(event);
    m_selectionAction->dismiss();
}
