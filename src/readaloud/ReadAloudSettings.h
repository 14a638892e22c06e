#pragma once

#include <QPointer>
#include <QWidget>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QGridLayout;
class SpeakButton;
class SpeechKeyCheck;
class QNetworkAccessManager;
class QHBoxLayout;

// The body of the settings' "Read Aloud" section: the speech service key (checked by the
// service before it is stored in the keyring), the voice with a preview, and notes on word
// highlighting and the English-only rule.
class ReadAloudSettings : public QWidget
{
    Q_OBJECT
public:
    // Saving: the key passed its check and the keyring has not answered yet (it may be asking for
    // a password). Saved and Removed only once the keyring did it.
    enum class KeyStatusKind { NotSaved, Checking, Saving, Saved, Removed, NotRemoved };
    struct KeyStatus
    {
        KeyStatusKind kind;
        QString message; // with NotSaved and NotRemoved
        bool operator==(const KeyStatus &) const = default;
    };

    static inline const QString PreviewText = QStringLiteral("Hey everyone, welcome back to the channel.");

    explicit ReadAloudSettings(QWidget *parent = nullptr);
    ~ReadAloudSettings() override;

    // The section follows the window's body size (13 by default).
    void setBodySize(int size);

    QString draftKey() const;
    void setDraftKey(const QString &key);
    std::optional<KeyStatus> keyStatus() const { return m_keyStatus; }
    bool canSave() const;
    void save();
    // Drops the draft and any check under way; the field shows the stored key again.
    void resetDraft();

    static QString voiceEntry(const QString &name, const QString &style);

Q_SIGNALS:
    void keyStatusChanged();

protected:
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void setKeyStatus(const std::optional<KeyStatus> &status);
    void checkKey(const QString &key);
    void storeKey(const QString &key);
    bool isBusy() const;
    void refreshStatusLine();
    void refreshNotes();
    void refreshSaveButton();
    void applyFonts();

    int m_bodySize = 13;
    std::optional<KeyStatus> m_keyStatus;
    QPointer<SpeechKeyCheck> m_keyCheck;
    QNetworkAccessManager *m_network;

    QGridLayout *m_grid = nullptr;
    QLabel *m_keyLabel = nullptr;
    QLineEdit *m_keyField = nullptr;
    QPushButton *m_saveButton = nullptr;
    QWidget *m_statusRow = nullptr;
    QLabel *m_statusIcon = nullptr;
    QLabel *m_statusText = nullptr;
    QLabel *m_description = nullptr;
    QLabel *m_link = nullptr;
    QLabel *m_voiceLabel = nullptr;
    QComboBox *m_voicePicker = nullptr;
    SpeakButton *m_preview = nullptr;
    QLabel *m_highlightNote = nullptr;
    QLabel *m_englishNote = nullptr;
    QLabel *m_keyringNote = nullptr;
};
