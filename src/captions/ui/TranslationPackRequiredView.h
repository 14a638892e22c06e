#pragma once

#include <QWidget>

class QPushButton;

// The dialog shown when translating the spoken language into the user's needs an Apertium
// language pack that is not installed, or cannot be done on this computer at all.
class TranslationPackRequiredView : public QWidget
{
    Q_OBJECT
public:
    // package: the Debian package of the pair; canInstall: whether it can be installed from here
    // (otherwise the first button copies the install command).
    TranslationPackRequiredView(const QString &spokenLanguage, const QString &nativeLanguage, bool isUnsupported,
                                const QString &package, bool canInstall, QWidget *parent = nullptr);

    static QString installCommand(const QString &package);
    QList<QPushButton *> buttons() const;

Q_SIGNALS:
    void openSettingsRequested();
    void skipRequested();
    void cancelRequested();
    // Closed with the title bar: none of the buttons was used.
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;
    // Escape is the Cancel button, as in every dialog.
    void keyPressEvent(QKeyEvent *event) override;
};
