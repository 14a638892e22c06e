#pragma once

#include "panel/text/BodySizeFollower.h"
#include "panel/text/FrameCoalescer.h"
#include "panel/text/InlineMarkdown.h"

#include <QStringList>
#include <QWidget>

// One block of a rendered explanation.
struct MarkdownBlock
{
    enum class Kind {
        Heading,
        Divider,
        Bullet,
        Numbered,
        Paragraph,
        Spacer,
        Table,
    };

    Kind kind = Kind::Paragraph;
    InlineText text;
    // Heading: font size in points and padding above.
    qreal fontSize = 0;
    qreal topPadding = 0;
    // Bullet: leading padding in points.
    qreal indent = 0;
    // Numbered: the number, without its point.
    QString number;
    // Table: the run's trimmed lines.
    QStringList tableLines;
    // Source lines the block came from; not part of equality.
    int firstLine = 0;
    int lastLine = 0;

    bool operator==(const MarkdownBlock &other) const
    {
        return kind == other.kind && text == other.text && fontSize == other.fontSize && topPadding == other.topPadding
            && indent == other.indent && number == other.number && tableLines == other.tableLines;
    }
};

// An explanation in Markdown as a column of blocks: headings, bullet and numbered rows,
// dividers, gaps, paragraphs and tables. Text set while a reply streams is rendered at most
// once a frame, only its new lines are read and only blocks that changed are rebuilt. Blocks sit
// in pages of a few dozen, each with a layout of its own, and the view stacks the pages itself:
// a block added to the last page lays out that page, and a page above is never laid out again
// (a box layout of the pages squeezed them all whenever the view lagged its content by a frame).
class RenderedMarkdown : public QWidget
{
    Q_OBJECT

public:
    explicit RenderedMarkdown(QWidget *parent = nullptr);

    static QList<MarkdownBlock> blocks(const QString &markdown, int bodySize);
    // Appends the blocks of lines[from..] to `out`.
    static void appendBlocks(const QStringList &lines, int from, int bodySize, QList<MarkdownBlock> &out);

    void setMarkdown(const QString &markdown);
    // Hands over the widgets of every block (their pages, still children of this view) and
    // leaves the view empty: a view about to close gives them away to be deleted in turns.
    QList<QWidget *> takeBlocks();
    QString markdown() const { return m_markdown; }
    // An explicit size; without one the view follows the window fonts of its ancestors.
    void setBodySize(int bodySize);

    void flush() { m_coalescer.flush(); }
    const QList<MarkdownBlock> &shownBlocks() const { return m_blocks; }
    QWidget *blockWidget(int index) const { return m_widgets.value(index); }
    // Blocks rebuilt by the last render.
    int lastRebuiltBlocks() const { return m_lastRebuilt; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void render();
    // Places the pages one under the other at the view's width and asks for their height.
    void stackPages();
    QWidget *makeWidget(const MarkdownBlock &block);
    bool updateInPlace(QWidget *widget, const MarkdownBlock &from, const MarkdownBlock &to);
    QWidget *pageFor(qsizetype index);
    // Pages from `page` on changed: they are measured again at every width.
    void changedFrom(qsizetype page);
    void place(qsizetype index, QWidget *widget);

    FrameCoalescer m_coalescer;
    BodySizeFollower *m_bodySize;
    QString m_markdown;
    QList<MarkdownBlock> m_blocks;
    QStringList m_lines;
    // The text last rendered, as given and as read (line ends made LF).
    QString m_renderedSource;
    QString m_renderedText;
    int m_renderedBodySize = 0;
    QList<QWidget *> m_widgets;
    QList<QWidget *> m_pages;
    // Where each page was placed, and its width hints, as of the last stacking.
    struct StackedPage
    {
        int top = 0;
        int height = 0;
        bool empty = true;
        int hintWidth = 0;
        int minimumWidth = 0;
    };
    QList<StackedPage> m_stacked;
    // Pages from this one on are measured and placed again at the next stacking.
    qsizetype m_firstUnstacked = 0;
    // The pages' heights at the few other widths owners ask (a layout asks at its hint width,
    // a parent at its own): each known up to the first page changed since, so a chunk measures
    // only its own pages there too.
    struct MeasuredWidth
    {
        int width = 0;
        // The height of the pages up to each one, spacing included, and whether any of them
        // takes room; known for the first `valid`.
        struct Bottom
        {
            int y = 0;
            bool above = false;
        };
        QList<Bottom> bottoms;
        qsizetype valid = 0;
    };
    mutable QList<MeasuredWidth> m_measured;
    int m_stackedWidth = -1;
    int m_contentHeight = 0;
    int m_lastRebuilt = 0;
};
