/*
 * Builds a fixed-size window with a search field, a list of language rows and a start button, and
 * reports the user's choice by signal without acting on it. A change to the search text or to the
 * unavailable languages rebuilds the rows; a click only moves the selection. Two names are kept
 * apart: m_selected is what was last picked, effectiveSelection() is what would start under the
 * current filter, and the highlight and the button follow the latter.
 */
#include "captions/ui/CaptionLanguagePicker.h"

#include "captions/ui/LanguageRow.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {
QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// Adding the child to the layout moves it into the new box, whatever parent it was created with.
QWidget *padded(QWidget *child, int left, int top, int right, int bottom, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(left, top, right, bottom);
    layout->addWidget(child);
    return box;
}
}

QStringList CaptionLanguagePicker::filteredLanguages(const QStringList &languages, const QString &search)
{
    if (search.isEmpty())
        return languages;
    QStringList kept;
    for (const QString &lang : languages) {
        if (lang.contains(search, Qt::CaseInsensitive))
            kept << lang;
    }
    return kept;
}

QString CaptionLanguagePicker::effectiveSelection(const QStringList &languages, const QString &search,
                                                  const QString &selected, const QStringList &unavailable)
{
    // With English, German and Japanese offered, the search "an" leaves German and Japanese; if
    // English was selected, German is returned. The stored selection is not touched, so clearing
    // the search brings English back.
    QStringList offered = filteredLanguages(languages, search);
    offered.removeIf([&unavailable](const QString &lang) { return unavailable.contains(lang); });
    if (offered.isEmpty())
        return {};
    return offered.contains(selected) ? selected : offered.first();
}

void CaptionLanguagePicker::setUnavailableLanguages(const QStringList &languages)
{
    m_unavailable = languages;
    // A rebuild is needed because a row is given its availability when it is made.
    rebuildRows();
}

CaptionLanguagePicker::CaptionLanguagePicker(const QStringList &languages, const QString &selected, QWidget *parent)
    : QWidget(parent, Qt::Dialog | Qt::WindowStaysOnTopHint)
    , m_languages(languages)
    , m_selected(selected)
{
    setObjectName(QStringLiteral("captionLanguagePicker"));
    setWindowTitle(tr("Live Caption"));
    setFixedSize(300, 420);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *title = new QLabel(tr("Select the language being spoken"), this);
    QFont titleFont = title->font();
    titleFont.setPixelSize(13);
    titleFont.setBold(true);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(padded(title, 16, 14, 16, 10, this));

    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("languageSearch"));
    m_search->setPlaceholderText(tr("Search"));
    m_search->setClearButtonEnabled(true);
    // Only with an icon to show: an action without one still takes its room before the text.
    const QIcon find = QIcon::fromTheme(QStringLiteral("edit-find"));
    if (!find.isNull())
        m_search->addAction(find, QLineEdit::LeadingPosition);
    QFont searchFont = m_search->font();
    searchFont.setPixelSize(13);
    m_search->setFont(searchFont);
    column->addWidget(padded(m_search, 12, 0, 12, 8, this));
    column->addWidget(padded(divider(this), 12, 0, 12, 0, this));

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list = new QWidget(m_scroll);
    m_rows = new QVBoxLayout(m_list);
    m_rows->setContentsMargins(8, 4, 8, 4);
    m_rows->setSpacing(2);
    // Handed over after m_rows is in place: a scroll area does not show a content widget whose
    // layout is set later.
    m_scroll->setWidget(m_list);
    column->addWidget(m_scroll, 1);
    column->addWidget(padded(divider(this), 12, 0, 12, 0, this));

    auto *buttons = new QWidget(this);
    auto *buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(16, 10, 16, 10);
    buttonRow->addStretch(1);
    m_start = new QPushButton(tr("Start"), buttons);
    m_start->setDefault(true);
    m_start->setAutoDefault(true);
    buttonRow->addWidget(m_start);
    column->addWidget(buttons);

    connect(m_search, &QLineEdit::textChanged, this, &CaptionLanguagePicker::rebuildRows);
    // Return in the search field starts too.
    connect(m_search, &QLineEdit::returnPressed, m_start, &QPushButton::click);
    // click() does nothing on a disabled button, so Return with no language left to choose starts
    // nothing.
    connect(m_start, &QPushButton::clicked, this, [this] {
        if (const QString choice = effectiveSelection(); !choice.isEmpty())
            Q_EMIT startRequested(choice);
    });
    // Last, because filling the list also sets the state of m_start, which must exist by then.
    rebuildRows();
}

QString CaptionLanguagePicker::search() const
{
    return m_search->text();
}

void CaptionLanguagePicker::setSearch(const QString &search)
{
    // Goes through the field, whose textChanged signal then rebuilds the rows.
    m_search->setText(search);
}

QStringList CaptionLanguagePicker::shownLanguages() const
{
    QStringList shown;
    // The rows are found as children of m_list, in the order they were created, which is the
    // filtered order.
    for (LanguageRow *row : m_list->findChildren<LanguageRow *>(Qt::FindDirectChildrenOnly))
        shown << row->lang();
    return shown;
}

LanguageRow *CaptionLanguagePicker::row(const QString &lang) const
{
    for (LanguageRow *row : m_list->findChildren<LanguageRow *>(Qt::FindDirectChildrenOnly)) {
        if (row->lang() == lang)
            return row;
    }
    return nullptr;
}

void CaptionLanguagePicker::rebuildRows()
{
    // Deleted at once, as a row awaiting deletion would still be found among the children of
    // m_list. This also rules out calling the method from a row's own signal. The closing stretch
    // has no widget, and deleting null does nothing.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QStringList filtered = filteredLanguages(m_languages, search());
    for (const QString &lang : filtered) {
        auto *row = new LanguageRow(lang, m_list);
        row->setAvailable(!m_unavailable.contains(lang));
        connect(row, &LanguageRow::clicked, this, &CaptionLanguagePicker::select);
        connect(row, &LanguageRow::doubleClicked, this, [this](const QString &name) {
            // select() refuses such a name silently, so without this test the start would still be
            // requested.
            if (m_unavailable.contains(name))
                return;
            select(name);
            Q_EMIT startRequested(name);
        });
        m_rows->addWidget(row);
    }
    m_rows->addStretch(1);
    refreshSelection();
}

void CaptionLanguagePicker::select(const QString &lang)
{
    if (m_unavailable.contains(lang))
        return;
    m_selected = lang;
    // Only the marks change: rebuilding here would destroy the row whose click is being handled.
    refreshSelection();
}

void CaptionLanguagePicker::refreshSelection()
{
    // May mark a row other than m_selected, namely the first one that can be chosen when the
    // filter hides the selection.
    const QString choice = effectiveSelection();
    for (LanguageRow *row : m_list->findChildren<LanguageRow *>(Qt::FindDirectChildrenOnly))
        row->setSelected(row->lang() == choice);
    m_start->setEnabled(!choice.isEmpty());
}

void CaptionLanguagePicker::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Cancel)) {
        event->accept();
        Q_EMIT cancelRequested();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CaptionLanguagePicker::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_scrolledToSelection)
        return;
    m_scrolledToSelection = true;
    // Centre the stored language once the rows have their places.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The margin makes the row and its surroundings fill the viewport: with 300 pixels of
            // view and a row of 30 it is 135 above and below. Near the ends of the list the row
            // stays off centre. A name with no row scrolls nothing.
            if (LanguageRow *selectedRow = row(m_selected))
                m_scroll->ensureWidgetVisible(selectedRow, 0,
                                              (m_scroll->viewport()->height() - selectedRow->height()) / 2);
            m_search->setFocus();
        },
        Qt::QueuedConnection);
}
