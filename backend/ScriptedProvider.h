#pragma once

#include "ReplyProvider.h"

#include <QStringList>

#include <optional>

// Answers from a folder of fixture files, one per action ("<action>.txt"), sent in several small
// pieces with a pause between them so the client sees a real stream. A reply written in the
// request's native language ("<action>.<native language>.txt", e.g. "translate_rich.Spanish.txt")
// is taken before the action's own one. Placeholders such as {{native_language}}, {{text}} or
// {{word}} take the request's values; {{text_tidied}} is the text with its spacing, capitals and
// final full stop tidied and a few common slips mended, line by line. The shipped fixtures are
// sample replies about the user's own text, saying so, for use until a model is connected.
class ScriptedProvider : public ReplyProvider
{
    Q_OBJECT
public:
    struct Options
    {
        QString fixtureDir;
        int chunkLength = 24;
        int chunkDelayMs = 30;
        // How long a reply's first piece is held back (a slow model's first token).
        int firstDelayMs = 0;
    };

    explicit ScriptedProvider(const Options &options, QObject *parent = nullptr);

    // The fixtures shipped with the source tree.
    static QString defaultFixtureDir();

    QString name() const override { return QStringLiteral("scripted"); }
    ReplyStream *start(const QString &action, const QJsonObject &payload) override;

    // The filled-in fixture of an action, or nothing when the folder has none.
    std::optional<QString> replyText(const QString &action, const QJsonObject &payload) const;
    // The file a reply is read from: the native language's own when the folder has it.
    QString fixtureName(const QString &action, const QJsonObject &payload) const;
    // A request's value as it may stand inside the reply's tagged format without ending a block.
    static QString inert(QString value);
    // Each line's whitespace collapsed (the lines stay), a few common English slips mended
    // ("dont", "he go", "could of"), sentences begun with a capital, a full stop after a final
    // letter or digit.
    static QString tidied(const QString &text);
    // Pieces of at most length UTF-16 units that never split a surrogate pair.
    static QStringList split(const QString &text, int length);

    const Options &options() const { return m_options; }

private:
    Options m_options;
};
