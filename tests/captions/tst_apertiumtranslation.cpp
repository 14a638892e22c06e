// Apertium translation: text travels as data whatever characters it holds, the resident
// pipeline answers each request in order and whole, and missing or broken modes are reported.
#include "platform/apertium/ApertiumSession.h"
#include "platform/apertium/ApertiumStream.h"
#include "platform/apertium/ApertiumTranslator.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Polls rather than blocking on result(), because qWait keeps this thread's event loop running in
// 5 ms steps. After 20 seconds an unfinished request becomes an outcome with no text and the error
// "no answer", so a stuck pipeline can't hang the test run.
TranslationOutcome waitFor(QFuture<TranslationOutcome> future)
{
    QDeadlineTimer deadline(20000);
    while (!future.isFinished() && !deadline.hasExpired())
        QTest::qWait(5);
    return future.isFinished() ? future.result() : TranslationOutcome{std::nullopt, QStringLiteral("no answer")};
}

const TranslationPair englishToSpanish{QStringLiteral("en"), QStringLiteral("es")};
}

class TestApertiumTranslation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs this with streamFormat by the _data suffix and runs streamFormat once per row
    // added here.
    void streamFormat_data();
    void streamFormat();
    void installedPairsComeFromTheModes();
    void sentenceWithSpecialCharactersComesBackWhole();
    void requestsAreAnsweredInOrder();
    void missingModeIsReported();
    void brokenPipelineFailsItsRequests();

private:
    // The translator is built without a modes directory, so the answer depends on the machine.
    // Tests that need real translations skip when this is false.
    bool englishSpanishInstalled() const
    {
        return ApertiumTranslator().availability(englishToSpanish) == OnDeviceTranslator::Availability::Installed;
    }
};

void TestApertiumTranslation::streamFormat_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("escaped");

    QTest::newRow("plain") << "Hello world."
                           << "Hello world.";
    // Each reserved character gains one backslash, and a backslash in the text is itself doubled.
    QTest::newRow("format characters") << "^cat<n>$ @x /y {z} [b] *u #v +w \\"
                                       << "\\^cat\\<n\\>\\$ \\@x \\/y \\{z\\} \\[b\\] \\*u \\#v \\+w \\\\";
    // Each line break character gets its own bracketed blank, so \r\n becomes two blanks, not one.
    QTest::newRow("line breaks are blanks") << "one\ntwo\r\n"
                                            << "one[\n]two[\r][\n]";
    QTest::newRow("tilde is a blank") << "a~b"
                                      << "a[~]b";
    // The null character vanishes, while the brackets after it are escaped as ordinary text and so
    // can't be read as an empty blank.
    QTest::newRow("request delimiter dropped") << QStringLiteral("a") + QChar(0) + QStringLiteral("[]b") << "a\\[\\]b";
}

void TestApertiumTranslation::streamFormat()
{
    QFETCH(QString, text);
    QFETCH(QString, escaped);
    QCOMPARE(ApertiumStream::escape(text), escaped);
    // Unescaping must restore the input except for null characters, which escape drops. The
    // removal works on a copy, since remove() edits in place.
    QCOMPARE(ApertiumStream::unescape(escaped), QString(text).remove(QChar(0)));
}

void TestApertiumTranslation::installedPairsComeFromTheModes()
{
    QTemporaryDir modes;
    // Only eng-spa and fr-es count as pairs. The _US variant, the debug mode, the unknown codes
    // and the text file must be passed over. The files stay empty, so listing depends on names
    // alone.
    for (const char *name :
         {"eng-spa.mode", "spa-eng_US.mode", "fr-es.mode", "eng-spa-debug.mode", "xxx-yyy.mode", "readme.txt"}) {
        QFile file(modes.filePath(QLatin1String(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    ApertiumTranslator translator(modes.path());
    QList<TranslationPair> pairs = translator.installedPairs();
    QCOMPARE(pairs.size(), 2);
    QVERIFY(pairs.contains(englishToSpanish));
    QVERIFY(pairs.contains(TranslationPair{QStringLiteral("fr"), QStringLiteral("es")}));
    QCOMPARE(translator.modeFor(englishToSpanish), QStringLiteral("eng-spa"));
    // Spanish to English is Supported, not Installed, because its only file here is the ignored
    // spa-eng_US.mode.
    QCOMPARE(translator.availability({QStringLiteral("es"), QStringLiteral("en")}),
             OnDeviceTranslator::Availability::Supported);
    // The package name keeps the order eng-spa even when the pair asked for runs from Spanish to
    // English.
    QCOMPARE(translator.packageFor({QStringLiteral("es"), QStringLiteral("en")}), QStringLiteral("apertium-eng-spa"));
    QCOMPARE(translator.availability({QStringLiteral("en"), QStringLiteral("ja")}),
             OnDeviceTranslator::Availability::Unsupported);
}

void TestApertiumTranslation::sentenceWithSpecialCharactersComesBackWhole()
{
    if (!englishSpanishInstalled())
        QSKIP("apertium-eng-spa is not installed");
    ApertiumTranslator translator;
    OnDeviceTranslator::SessionOrError made = translator.makeSession(englishToSpanish);
    QVERIFY2(made.session, qPrintable(made.error));
    const TranslationOutcome outcome = waitFor(made.session->translate(
        QStringLiteral("The cat [is] on the table for $5.\nWhere is the ^dog<n>$?\nThe house is red.")));
    // Must precede the dereference below: QVERIFY2 leaves the function when the optional is empty.
    QVERIFY2(outcome.text, qPrintable(outcome.error));
    const QStringList lines = outcome.text->split(u'\n');
    QCOMPARE(lines.size(), 3);
    // [is] has to come back as [es]: bracketed words are still translated, not skipped as blanks.
    QVERIFY2(lines[0].contains(QStringLiteral("gato")) && lines[0].contains(QStringLiteral("[es]"))
                 && lines[0].contains(QStringLiteral("$5")) && lines[0].endsWith(u'.'),
             qPrintable(lines[0]));
    // The word may or may not be translated, but the marks around it must survive.
    QVERIFY2(lines[1].contains(QStringLiteral("^dog<n>$")) || lines[1].contains(QStringLiteral("^perro<n>$")),
             qPrintable(lines[1]));
    QCOMPARE(lines[2], QStringLiteral("La casa es roja."));
}

void TestApertiumTranslation::requestsAreAnsweredInOrder()
{
    if (!englishSpanishInstalled())
        QSKIP("apertium-eng-spa is not installed");
    ApertiumTranslator translator;
    OnDeviceTranslator::SessionOrError made = translator.makeSession(englishToSpanish);
    QVERIFY(made.session);
    // Sent before the pipeline is up: held and answered in order.
    QFuture<TranslationOutcome> first = made.session->translate(QStringLiteral("The house is red."));
    QFuture<TranslationOutcome> second = made.session->translate(QStringLiteral("Hello world."));
    // There is no closing full stop, yet the request must still be answered.
    QFuture<TranslationOutcome> third = made.session->translate(QStringLiteral("Go forward ten meters"));
    // value_or turns a failed request into a plain mismatch instead of reading an empty optional.
    // The expected texts differ, so swapped answers would fail too.
    QCOMPARE(waitFor(first).text.value_or(QString()), QStringLiteral("La casa es roja."));
    QCOMPARE(waitFor(second).text.value_or(QString()), QStringLiteral("Hola Mundo."));
    QVERIFY(waitFor(third).text.value_or(QString()).contains(QStringLiteral("diez metros")));
}

void TestApertiumTranslation::missingModeIsReported()
{
    QTemporaryDir modes;
    ApertiumTranslator translator(modes.path());
    OnDeviceTranslator::SessionOrError made = translator.makeSession(englishToSpanish);
    QVERIFY(!made.session);
    QCOMPARE(made.error, QStringLiteral("No Apertium mode is installed for en to es"));
    // A missing mode doesn't make the pair Unsupported; it stays one that could be installed.
    QCOMPARE(translator.availability(englishToSpanish), OnDeviceTranslator::Availability::Supported);
}

void TestApertiumTranslation::brokenPipelineFailsItsRequests()
{
    QTemporaryDir modes;
    QFile mode(modes.filePath(QStringLiteral("eng-spa.mode")));
    QVERIFY(mode.open(QIODevice::WriteOnly));
    // The first stage names a program that doesn't exist, so the pipeline can't produce a
    // translation.
    mode.write("corvane-no-such-program '/nowhere/eng-spa.automorf.bin' | lt-proc $1 '/nowhere/gen.bin'\n");
    // Closing flushes the buffered text to disk before the translator looks at the file.
    mode.close();
    ApertiumTranslator translator(modes.path());
    OnDeviceTranslator::SessionOrError made = translator.makeSession(englishToSpanish);
    // A session is still made, since the mode file exists; the failure shows only in the request's
    // outcome.
    QVERIFY(made.session);
    const TranslationOutcome outcome = waitFor(made.session->translate(QStringLiteral("Hello")));
    QVERIFY(!outcome.text);
    QVERIFY2(!outcome.error.isEmpty(), "a failure carries its reason");
}

// Supplies a core application, and so an event loop, without needing a display.
QTEST_GUILESS_MAIN(TestApertiumTranslation)
#include "tst_apertiumtranslation.moc"
