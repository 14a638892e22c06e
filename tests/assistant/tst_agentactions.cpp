/*
 * Calls AgentActions directly and checks what it accepts, streams and remembers. A request body
 * goes through answer(), which starts an exchange, collects its signals while the event loop runs,
 * and hands back one Answer to compare. The provider tests put a local scripted HTTP peer in the
 * place of the upstream service, so both the events sent out and the requests received by that
 * peer can be inspected. The conversation store is also driven alone, with times passed in as
 * plain numbers, so that expiry and eviction need no waiting.
 */
#include "AgentActions.h"
#include "AgentConversations.h"
#include "OpenAIAgentProvider.h"

#include "support/ScriptedHttpPeer.h"
#include "support/testenv.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace {
// Written in upper case, while other ids in these tests have digits only. body() puts it into each
// request and the store tests use it as the owner of the tokens.
const QString Install = QStringLiteral("6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B");
const QString Chat = QStringLiteral("11111111-1111-4111-8111-111111111111");

// What one exchange reported. The defaults mean that nothing has arrived: a refused request has a
// non-zero refusedStatus, an answered one has ended set, and a timeout leaves both as they are
// with "no answer" as the refusal.
struct Answer
{
    int refusedStatus = 0;
    QString refusal;
    bool started = false;
    // The decoded JSON objects in order of arrival. A line without the "data: " frame is not
    // added, so a wrongly framed event shows up as a wrong count.
    QList<QJsonObject> events;
    bool ended = false;
};

// Gives a request that parses, with the fields of extra laid over it. A row can therefore spoil
// one field and leave the rest valid, so that a refusal is due to that field alone.
QByteArray body(const QJsonObject &extra = {})
{
    QJsonObject object{{"install_id", Install},
                       {"chat_id", Chat},
                       {"message", "What does it mean?"},
                       {"web_tools", true},
                       {"reasoning_effort", "medium"}};
    // insert() replaces the value of a key that is already there: {"chat_id", "../../etc"}
    // overwrites the valid Chat, while {"continuation_token", "t"} adds a new field.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        object.insert(it.key(), it.value());
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}
}

// The agent call inside the backend: requests it refuses, the conversations behind tokens, and
// the OpenAI-compatible provider against a scripted upstream service.
class TestAgentActions : public QObject
{
    Q_OBJECT

    static Answer answer(AgentActions &actions, const QByteArray &requestBody);

private Q_SLOTS:
    void parse_data();
    void parse();
    void conversationsAreBounded();
    void openAIProviderStreamsAndRemembers();
    void openAIUpstreamFailures();
};

// Runs one request to its end, or for ten seconds at most, by spinning the event loop until the
// exchange has ended or been refused. The caller tells the outcomes apart by the Answer's fields;
// nothing fails in here.
Answer TestAgentActions::answer(AgentActions &actions, const QByteArray &requestBody)
{
    Answer answer;
    AgentExchange *exchange = actions.start(requestBody);
    // The signals are connected only after start() has returned, so even a refusal for a malformed
    // body has to be emitted later, from the event loop. One emitted inside start() would be
    // missed and end as "no answer".
    connect(exchange, &AgentExchange::refused, exchange, [&answer](int status, const QString &message) {
        answer.refusedStatus = status;
        answer.refusal = message;
    });
    connect(exchange, &AgentExchange::started, exchange, [&answer] { answer.started = true; });
    connect(exchange, &AgentExchange::event, exchange, [&answer](const QByteArray &line) {
        // mid(6) cuts off the six characters of "data: ". The two newlines at the end can stay, as
        // JSON allows whitespace after the object.
        if (line.startsWith("data: ") && line.endsWith("\n\n"))
            answer.events.append(QJsonDocument::fromJson(line.mid(6)).object());
    });
    connect(exchange, &AgentExchange::ended, exchange, [&answer] { answer.ended = true; });
    if (!QTest::qWaitFor([&answer] { return answer.ended || answer.refusedStatus != 0; }, 10000))
        answer.refusal = QStringLiteral("no answer");
    // The lambdas hold a reference to the local answer. Deleting the exchange, which is sender and
    // context of the connections, ends them before that local goes away.
    delete exchange;
    return answer;
}

void TestAgentActions::parse_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("valid");
    QTest::newRow("minimal") << body() << true;
    // The optional fields together: a token is free text here, the context an object, and the
    // images a list of type and base64 pairs.
    QTest::newRow("with everything") << body(
        {{"continuation_token", "t"},
         {"context", QJsonObject{{"selection", "x"}}},
         {"images", QJsonArray{QJsonObject{{"mime_type", "image/jpeg"}, {"data", "/9j/"}}}}})
                                     << true;
    QTest::newRow("not a uuid") << body({{"chat_id", "../../etc"}}) << false;
    // Two spaces are not an empty string, so the message has to be judged after trimming.
    QTest::newRow("blank message") << body({{"message", "  "}}) << false;
    QTest::newRow("unknown effort") << body({{"reasoning_effort", "high"}}) << false;
    QTest::newRow("context not an object") << body({{"context", "x"}}) << false;
    QTest::newRow("image of another type")
        << body({{"images", QJsonArray{QJsonObject{{"mime_type", "text/html"}, {"data", "PGI+"}}}}}) << false;
    QTest::newRow("image data not base64")
        << body({{"images", QJsonArray{QJsonObject{{"mime_type", "image/png"}, {"data", "%%%"}}}}}) << false;
    QTest::newRow("not JSON") << QByteArray("{") << false;
}

void TestAgentActions::parse()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, valid);
    QString error;
    QCOMPARE(AgentRequest::parse(json, &error).has_value(), valid);
    // The error text and the result must agree: a refused body comes with a reason, and an
    // accepted one leaves the string empty.
    QCOMPARE(error.isEmpty(), valid);
}

void TestAgentActions::conversationsAreBounded()
{
    AgentConversations::Limits limits;
    limits.maxMessages = 4;
    AgentConversations front(limits);
    const QList<AgentMessage> six{{"user", "1"},      {"assistant", "2"}, {"user", "3"},
                                  {"assistant", "4"}, {"user", "5"},      {"assistant", "6"}};
    // Six messages with a limit of four lose the two oldest, so the list begins at "3", which is
    // again a user message.
    const QList<AgentMessage> kept = front.bounded(six);
    QCOMPARE(kept.size(), 4);
    QCOMPARE(kept.first().content, QStringLiteral("3"));

    const QString other = QStringLiteral("22222222-2222-4222-8222-222222222222");
    MemoryConversationStore conversations(1 << 20, 1000);
    // Four messages at most are read back from a chain. The constructor's arguments are the room
    // in bytes and the age after which a turn expires.
    conversations.setBounds(4, 1000);
    const QString first = AgentConversations::newToken();
    // An empty previous token starts a new chain. The last argument is the current time, which the
    // store compares with the time given to find().
    conversations.store(QString(), first, Install, Chat, six.mid(0, 2), false, 0);
    // Another install or chat cannot use the token; the right one can, as often as it asks.
    QVERIFY(!conversations.find(first, Install, other, 10));
    QCOMPARE(conversations.find(first, Install, Chat, 10)->size(), 2);
    QVERIFY(conversations.find(first, Install, Chat, 10));
    // A reply continuing the token keeps only its own turn, linked to the one before, and retires
    // the token, unless another chat asks.
    conversations.store(first, AgentConversations::newToken(), Install, other, six.mid(2, 2), true, 20);
    QVERIFY(conversations.find(first, Install, Chat, 20));
    // The store holds two turns here, the first one and that of the other chat, so this is the
    // size of two. The comparison further down halves it for that reason.
    const qint64 oneTurn = conversations.bytes();
    QStringList forks;
    // The first round stores "3" and "4", the second "5" and "6", both behind the same token. The
    // second round shows that a retired token can still be continued, although find() no longer
    // gives it out.
    for (int i = 0; i < 2; ++i) {
        forks << AgentConversations::newToken();
        conversations.store(first, forks.last(), Install, Chat, six.mid(2 + 2 * i, 2), true, 20);
    }
    QVERIFY(!conversations.find(first, Install, Chat, 20));
    // Two forks of the same point: each has the shared history and its own turn, nothing copied.
    QCOMPARE(conversations.find(forks.at(0), Install, Chat, 20)->at(2).content, QStringLiteral("3"));
    QCOMPARE(conversations.find(forks.at(1), Install, Chat, 20)->at(0).content, QStringLiteral("1"));
    QCOMPARE(conversations.find(forks.at(1), Install, Chat, 20)->at(2).content, QStringLiteral("5"));
    // Four turns of equal length are stored: the first, the other chat's and the two forks. A fork
    // that copied its history would make the total larger.
    QCOMPARE(conversations.bytes(), 4 * oneTurn / 2);
    // A chain is read only as far as the bounds reach.
    QString last = forks.at(1);
    for (int i = 0; i < 3; ++i) {
        const QString next = AgentConversations::newToken();
        conversations.store(last, next, Install, Chat, {{"user", QString::number(10 + i)}, {"assistant", "a"}}, true,
                            30);
        last = next;
    }
    // The chain is now 1, 2, 5, 6, 10, a, 11, a, 12, a. The last four messages are 11, a, 12, a.
    const QList<AgentMessage> latest = *conversations.find(last, Install, Chat, 30);
    QCOMPARE(latest.size(), 4);
    QCOMPARE(latest.first().content, QStringLiteral("11"));

    // Bytes: the least recently continued go first, and a continued conversation's earlier turns
    // are as recent as its latest.
    const qint64 turnBytes = MemoryConversationStore::turnBytes(six.mid(0, 2));
    // Room for exactly three turns, so the fourth one stored has to push one out.
    MemoryConversationStore few(3 * turnBytes, 1000);
    QStringList tokens;
    for (int i = 0; i < 3; ++i) {
        tokens << AgentConversations::newToken();
        few.store(QString(), tokens.last(), Install, Chat, six.mid(0, 2), false, 100 + i);
    }
    const QString continued = AgentConversations::newToken();
    // The tokens were stored at 100, 101 and 102. Continuing the first at 103 makes its turn as
    // recent as the new one, so the turn from 101 is dropped, though the one from 100 is older.
    few.store(tokens.first(), continued, Install, Chat, six.mid(2, 2), true, 103);
    QCOMPARE(few.size(), 3);
    QVERIFY(!few.find(tokens.at(1), Install, Chat, 200));
    QCOMPARE(few.find(continued, Install, Chat, 200)->size(), 4);
    // Age.
    QVERIFY(few.find(tokens.at(2), Install, Chat, 102 + 1000)); // exactly the age still counts
    QVERIFY(!few.find(tokens.at(2), Install, Chat, 102 + 1001));
    // At 1103 the turn from 102 is 1001 old and goes. The continued conversation's two turns count
    // from 103, are exactly 1000 old and stay.
    QCOMPARE(few.size(), 2);
}

void TestAgentActions::openAIProviderStreamsAndRemembers()
{
    ScriptedHttpPeer upstream;
    // The second chunk holds two events, so the provider has to split the stream at blank lines
    // and not at chunk borders. Three chunks thus give three events, and the closing one with the
    // token makes four.
    upstream.setScript(ScriptedHttpPeer::chunkedStream(
        {"data: {\"choices\":[{\"delta\":{\"reasoning_content\":\"Thinking it over.\"}}]}\n\n",
         "data: {\"choices\":[{\"delta\":{\"content\":\"It means \"}}]}\n\ndata: "
         "{\"choices\":[{\"delta\":{\"content\":\"hello.\"}}]}\n\n",
         "data: [DONE]\n\n"}));
    OpenAIProvider::Options options;
    // The base URL carries the version part, and the provider appends only /chat/completions to
    // it.
    options.baseUrl = upstream.baseUrl() + QStringLiteral("/v1");
    options.model = QStringLiteral("vision-model");
    OpenAIAgentProvider provider(options);
    AgentActions actions(&provider);

    const Answer first =
        answer(actions,
               body({{"context",
                      QJsonObject{{"original", "Hallo"},
                                  {"translation", "Hello"},
                                  {"selection", "Hello"},
                                  {"selected_from", "translation"}}},
                     {"images", QJsonArray{QJsonObject{{"mime_type", "image/jpeg"}, {"data", "/9j/"}}}}}));
    QVERIFY2(first.ended, qPrintable(first.refusal));
    QCOMPARE(first.events.size(), 4);
    QCOMPARE(first.events.at(0).value("thought_summary").toString(), QStringLiteral("Thinking it over."));
    QCOMPARE(first.events.at(1).value("text").toString(), QStringLiteral("It means "));
    const QJsonObject final = first.events.last();
    const QString token = final.value("continuation_token").toString();
    QVERIFY(!token.isEmpty());
    QCOMPARE(final.value("sources").toArray().size(), 0); // no web search behind such a service
    QCOMPARE(final.value("search_grounded").toBool(), false);

    const QJsonObject sent = QJsonDocument::fromJson(upstream.requests().first().body).object();
    QCOMPARE(upstream.requests().first().path, QByteArray("/v1/chat/completions"));
    QCOMPARE(sent.value("model").toString(), QStringLiteral("vision-model"));
    const QJsonArray messages = sent.value("messages").toArray();
    // The chat's context travels in the first message. The second is the question, whose content
    // becomes a list of parts because an image goes with it.
    QCOMPARE(messages.size(), 2);
    QVERIFY(messages.at(0).toObject().value("content").toString().contains(QStringLiteral("Hallo")));
    const QJsonArray parts = messages.at(1).toObject().value("content").toArray();
    QCOMPARE(parts.at(1).toObject().value("image_url").toObject().value("url").toString(),
             QStringLiteral("data:image/jpeg;base64,/9j/"));

    // The next message of the chat brings the conversation along.
    const Answer second = answer(actions, body({{"continuation_token", token}, {"message", "And more?"}}));
    QVERIFY(second.ended);
    const QJsonArray history =
        QJsonDocument::fromJson(upstream.requests().at(1).body).object().value("messages").toArray();
    // The leading message, the first question, its answer and the new question. The old question
    // is plain text now, so its image is not sent again, and the answer is the two text pieces
    // joined, without the thought.
    QCOMPARE(history.size(), 4);
    QVERIFY(history.at(1).toObject().value("content").toString().startsWith(QStringLiteral("What does it mean?")));
    QCOMPARE(history.at(2).toObject().value("content").toString(), QStringLiteral("It means hello."));
    QCOMPARE(history.at(3).toObject().value("content").toString(), QStringLiteral("And more?"));
}

void TestAgentActions::openAIUpstreamFailures()
{
    ScriptedHttpPeer upstream;
    OpenAIProvider::Options options;
    options.baseUrl = upstream.baseUrl() + QStringLiteral("/v1");
    options.model = QStringLiteral("m");
    OpenAIAgentProvider provider(options);
    AgentActions actions(&provider);

    // The failure is known before anything has been streamed, so it can still be reported as a
    // status, 502, and started is not emitted.
    upstream.setReply(500, "{\"error\":\"overloaded\"}");
    const Answer refused = answer(actions, body());
    QCOMPARE(refused.refusedStatus, 502);
    QVERIFY(!refused.started);

    // A stream with no answer in it ends with an error event, never a token.
    upstream.setScript(ScriptedHttpPeer::chunkedStream({"data: [DONE]\n\n"}));
    const Answer empty = answer(actions, body());
    QVERIFY(empty.ended);
    QCOMPARE(empty.events.size(), 1);
    QVERIFY(empty.events.first().contains("error"));

    // Refused for the malformed id with 400, which keeps a caller's mistake apart from the
    // upstream failure above.
    const Answer bad = answer(actions, body({{"install_id", "nope"}}));
    QCOMPARE(bad.refusedStatus, 400);
}

QTEST_GUILESS_MAIN(TestAgentActions)
#include "tst_agentactions.moc"
