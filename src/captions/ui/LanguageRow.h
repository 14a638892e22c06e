#pragma once

#include <QWidget>

class QLabel;

// One language of the picker: the name, and a check mark while it is the choice. The whole
// row takes clicks, unless the language is unavailable: then it is greyed, says why and takes
// none.
class LanguageRow : public QWidget
{
    Q_OBJECT
public:
    explicit LanguageRow(const QString &lang, QWidget *parent = nullptr);

    QString lang() const { return m_lang; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    bool isHovered() const { return m_hovered; }
    bool isAvailable() const { return isEnabled(); }
    void setAvailable(bool available);

Q_SIGNALS:
    void clicked(const QString &lang);
    void doubleClicked(const QString &lang);
    void hoverChanged(const QString &lang, bool hovered);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void applyColors();

    QString m_lang;
    bool m_selected = false;
    bool m_hovered = false;
    QLabel *m_name;
    QLabel *m_check;
    QLabel *m_unavailableNote;
};
