#pragma once

#include <QAbstractButton>

// One tab of the panel's tab bar: a symbol over its title, blue on a faint blue ground when
// selected; the whole rectangle is the button.
class TabBarButton : public QAbstractButton
{
    Q_OBJECT
public:
    TabBarButton(const QString &title, const QString &icon, QWidget *parent = nullptr);

    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_icon;
    bool m_selected = false;
};
