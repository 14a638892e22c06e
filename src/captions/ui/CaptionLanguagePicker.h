#pragma once

#include <QStringList>
#include <QWidget>

class LanguageRow;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

// The window in which the user picks the language being spoken, with a search field.
class CaptionLanguagePicker : public QWidget
{
    Q_OBJECT
public:
    CaptionLanguagePicker(const QStringList &languages, const QString &selected, QWidget *parent = nullptr);

    // The names that contain the search text (case-insensitive), in list order.
    static QStringList filteredLanguages(const QStringList &languages, const QString &search);
    // Among the shown languages that can be chosen: the selection if the filter keeps it, else the
    // first of them; empty when none is shown, so nothing hidden or greyed is ever started.
    static QString effectiveSelection(const QStringList &languages, const QString &search, const QString &selected,
                                      const QStringList &unavailable = {});

    // Languages shown but not offered (no speech model): they cannot be selected or started.
    void setUnavailableLanguages(const QStringList &languages);
    QStringList unavailableLanguages() const { return m_unavailable; }

    QString selected() const { return m_selected; }
    QString search() const;
    void setSearch(const QString &search);
    QString effectiveSelection() const { return effectiveSelection(m_languages, search(), m_selected, m_unavailable); }
    QStringList shownLanguages() const;
    QPushButton *startButton() const { return m_start; }
    LanguageRow *row(const QString &lang) const;

Q_SIGNALS:
    // Exactly one name per start.
    void startRequested(const QString &language);
    void cancelRequested();

protected:
    void showEvent(QShowEvent *event) override;
    // Escape cancels, as in every dialog.
    void keyPressEvent(QKeyEvent *event) override;

private:
    void rebuildRows();
    void refreshSelection();
    void select(const QString &lang);

    QStringList m_languages;
    QStringList m_unavailable;
    QString m_selected;
    bool m_scrolledToSelection = false;
    QLineEdit *m_search;
    QScrollArea *m_scroll;
    QWidget *m_list;
    QVBoxLayout *m_rows;
    QPushButton *m_start;
};
