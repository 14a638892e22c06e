/*
 * Feeds short Markdown strings to inlineMarkdown() and compares the runs it returns with a written
 * form of them. runs_data() holds pairs of input and expected picture, and runs() passes the
 * result through describe() so that text, styles, links and the borders between runs are checked
 * by one string comparison. The rows cover inline marks that become styles, and block marks, white
 * space and broken marks that must come through as plain text.
 */
#include "panel/text/InlineMarkdown.h"

#include <QtTest>

namespace {

// A compact picture of the runs: `[em,strong,code,del,<url>]"text"`, plain runs without brackets.
QString describe(const InlineText &runs)
{
    // Stays empty when there are no runs, and joins to an empty string. A single run with empty
    // text would give two quote marks instead, so the "empty" row proves that no run is made.
    QStringList parts;
    for (const InlineRun &run : runs) {
        // Flags are added in a fixed order, so a run that is both emphasized and strong always
        // reads [em,strong], whichever mark came first in the Markdown.
        QStringList flags;
        if (run.intents & InlineRun::Emphasized)
            flags << "em";
        if (run.intents & InlineRun::StronglyEmphasized)
            flags << "strong";
        if (run.intents & InlineRun::Code)
            flags << "code";
        if (run.intents & InlineRun::Strikethrough)
            flags << "del";
        if (!run.link.isEmpty())
            flags << "<" + run.link.toString() + ">";
        // The text goes in unescaped, so a line break in a run is a real line break in the
        // picture. Expected values with line breaks are therefore written as ordinary literals and
        // not as raw strings.
        const QString text = '"' + run.text + '"';
        parts << (flags.isEmpty() ? text : "[" + flags.join(',') + "]" + text);
    }
    return parts.join(' ');
}

} // namespace

class TestInlineMarkdown : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void runs_data();
    void runs();
};

void TestInlineMarkdown::runs_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("plain") << "just text"
                           << R"("just text")";
    QTest::newRow("emphasis") << "a *b* _c_"
                              << R"("a " [em]"b" " " [em]"c")";
    QTest::newRow("strong") << "**bold** and __this__"
                            << R"([strong]"bold" " and " [strong]"this")";
    QTest::newRow("strong emphasis") << "***both***"
                                     << R"([em,strong]"both")";
    // A style change starts a new run, and the outer style carries on through the inner one: three
    // runs, of which the middle one has both flags.
    QTest::newRow("nested") << "**a *b* c**"
                            << R"([strong]"a " [em,strong]"b" [strong]" c")";
    QTest::newRow("code keeps marks literal") << "use `**x**` here"
                                              << R"("use " [code]"**x**" " here")";
    QTest::newRow("strikethrough") << "~~gone~~ stays"
                                   << R"([del]"gone" " stays")";
    QTest::newRow("link") << "see [docs](https://example.com/a?b=1)"
                          << R"("see " [<https://example.com/a?b=1>]"docs")";
    QTest::newRow("autolink") << "<https://example.com>"
                              << R"([<https://example.com>]"https://example.com")";
    QTest::newRow("bold link") << "**[x](http://h/)**"
                               << R"([strong,<http://h/>]"x")";
    QTest::newRow("escape") << R"(\*not em\*)"
                            << R"("*not em*")";
    // &amp; gives &, and &#x41; is hexadecimal 41, decimal 65, the letter A. A name that is not a
    // known entity stays as typed.
    QTest::newRow("entity") << "a &amp; b &#x41; &unknown;"
                            << R"("a & b A &unknown;")";
    // From here to the fence row, marks that would start a block in full Markdown have to stay in
    // the text.
    QTest::newRow("heading marks stay") << "# Title"
                                        << R"("# Title")";
    QTest::newRow("list marks stay") << "- item"
                                     << R"("- item")";
    QTest::newRow("numbered marks stay") << "1. item"
                                         << R"("1. item")";
    QTest::newRow("quote marks stay") << "> quoted"
                                      << R"("> quoted")";
    QTest::newRow("rule stays") << "---"
                                << R"("---")";
    QTest::newRow("pipes stay") << "| a | b |"
                                << R"("| a | b |")";
    QTest::newRow("fence stays") << "```"
                                 << R"("```")";
    QTest::newRow("html stays") << "<b>x</b>"
                                << R"("<b>x</b>")";
    QTest::newRow("white space kept") << "  lead  and trail  "
                                      << R"("  lead  and trail  ")";
    // In full Markdown the two spaces before the last line break would turn into a hard break and
    // vanish. Here they stay, as do the indent and the blank line.
    QTest::newRow("line breaks kept") << "one\n  two\n\n- three  \nfour"
                                      << "\"one\n  two\n\n- three  \nfour\"";
    QTest::newRow("emphasis at line start after break") << "x\n*y*"
                                                        << "\"x\n\" [em]\"y\"";
    QTest::newRow("emphasis across lines") << "*a\nb*"
                                           << "[em]\"a\nb\"";
    QTest::newRow("underscore inside word") << "snake_case_name"
                                            << R"("snake_case_name")";
    // An opening mark without its partner gives no style and is kept, so the whole input comes
    // back as one plain run.
    QTest::newRow("unclosed marks") << "**open and `tick"
                                    << R"("**open and `tick")";
    QTest::newRow("non-Latin") << QStringLiteral("**\u65E5\u672C** \U0001F600")
                               << QStringLiteral("[strong]\"\u65E5\u672C\" \" \U0001F600\"");
    QTest::newRow("no-break space kept") << QStringLiteral("\u00A0a\u00A0") << QStringLiteral("\"\u00A0a\u00A0\"");
    QTest::newRow("code across lines") << "`a\nb`"
                                       << "[code]\"a\nb\"";
    // The input is end followed by one backslash with nothing left to escape, so the backslash
    // itself is kept.
    QTest::newRow("trailing backslash") << "end\\"
                                        << R"("end\")";
}

void TestInlineMarkdown::runs()
{
    QFETCH(QString, markdown);
    QFETCH(QString, expected);
    const InlineText runs = inlineMarkdown(markdown);
    QCOMPARE(describe(runs), expected);
}

// Sets up a QCoreApplication without a GUI, which is enough because the test creates no widgets,
// so it runs without a display.
QTEST_GUILESS_MAIN(TestInlineMarkdown)
#include "tst_inlinemarkdown.moc"
