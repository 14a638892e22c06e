// The link rules of a reply's sources, and the sources button and panel built from them.
#include "assistant/sources/AssistantSourceLinks.h"
#include "assistant/sources/AssistantSourcesPanel.h"
#include "assistant/sources/AssistantSourcesView.h"
#include "support/testenv.h"

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QTest>

namespace {
// Takes the title exactly as given, so rows can pass padded or oddly cased titles, and leaves
// parsing to QUrl, which lower-cases the scheme and host before the code under test sees them.
AssistantLink webLink(const QString &title, const QString &url)
{
    return {title, QUrl(url)};
}
// Every redirect has the same host whatever its token, so the URL can't tell which site it leads
// to. Only the link's title can, which grouping() relies on.
QString redirect(const QString &token)
{
    return QStringLiteral("https://vertexaisearch.cloud.google.com/grounding-api-redirect/") + token;
}
}

// The link rules are checked through static calls that need no window; only buttonAndPanel()
// builds widgets. A slot with a _data partner runs once per row of that table, and its QFETCH
// names and types must match the columns there.
class TestSourceLinks : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Accepted names have two or more non-empty labels of ASCII letters, digits and hyphens, in
    // any case, and a top level that doesn't start with a digit. Each refused row breaks one of
    // these rules, is an IP address, or ends in a reserved suffix.
    void publicHostNames_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("isPublic");
        QTest::newRow("two labels in capitals") << "EXAMPLE.COM" << true;
        QTest::newRow("hyphens at label ends") << "-a-.b-c.org" << true;
        QTest::newRow("digits in labels") << "1password.com" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("one label") << "intranet" << false;
        QTest::newRow("trailing dot") << "example.com." << false;
        QTest::newRow("two dots") << "a..com" << false;
        QTest::newRow("leading dot") << ".example.com" << false;
        QTest::newRow("underscore") << "a_b.com" << false;
        QTest::newRow("ipv4") << "192.168.1.1" << false;
        QTest::newRow("ipv6") << "::1" << false;
        // From here to "invalid" the names are well formed, so only their last label can get them
        // refused.
        QTest::newRow("localhost") << "my.localhost" << false;
        QTest::newRow("local") << "printer.local" << false;
        QTest::newRow("internal") << "svc.internal" << false;
        QTest::newRow("test") << "a.test" << false;
        QTest::newRow("invalid") << "a.invalid" << false;
        QTest::newRow("top level starts with digit") << "a.1com" << false;
        QTest::newRow("non-ascii") << "bücher.de" << false;
    }
    void publicHostNames()
    {
        QFETCH(QString, host);
        QFETCH(bool, isPublic);
        QCOMPARE(isPublicHostName(host), isPublic);
    }

    // Eight links go in and three come out. "Second" repeats a URL, "Ftp" and "Mail" have other
    // schemes, and "User" and "Empty user" hold an @ before the host, which disqualifies a link
    // even with no name in front of it.
    void validLinks()
    {
        const QList<AssistantLink> links = {
            webLink("First", "https://a.com/x"),      webLink("Second", "https://a.com/x"),
            webLink("Caps", "HTTPS://b.com/"),        webLink("Ftp", "ftp://c.com/"),
            webLink("Mail", "mailto:x@d.com"),        webLink("User", "https://u@e.com/"),
            webLink("Empty user", "https://@f.com/"), webLink("Http", "http://g.com"),
        };
        const QList<AssistantLink> valid = AssistantSourceLinks::validLinks(links);
        QStringList titles;
        for (const AssistantLink &l : valid)
            titles << l.title;
        // Comparing titles rather than URLs shows that the first of two equal URLs is the one
        // kept, and that the order of the input survives.
        QCOMPARE(titles, (QStringList{"First", "Caps", "Http"}));
        QVERIFY(AssistantSourceLinks::groupsByHost({}).isEmpty());
    }

    // The site a row names: Unicode only where it cannot pass for another name.
    void siteNames_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("site"); // empty: no row at all

        QTest::newRow("ascii") << "https://www.Example.com/a"
                               << "example.com";
        QTest::newRow("one Cyrillic letter among Latin") << "https://xn--pple-43d.com/"
                                                         << "xn--pple-43d.com";
        // The same host as in the row above, so the result must not depend on whether the link
        // spelled it in Punycode or in Unicode.
        QTest::newRow("the same, written in Unicode")
            << QString::fromUtf8("https://\u0430pple.com/") << "xn--pple-43d.com";
        // Keeping to one script isn't enough: a label whose letters all pass for Latin ones stays
        // in Punycode.
        QTest::newRow("all Cyrillic, looks Latin") << "https://xn--80ak6aa92e.com/"
                                                   << "xn--80ak6aa92e.com";
        QTest::newRow("Cyrillic words") << "https://xn--d1acpjx3f.xn--p1ai/"
                                        << QString::fromUtf8("\u044f\u043d\u0434\u0435\u043a\u0441.\u0440\u0444");
        QTest::newRow("Latin with an umlaut") << "https://www.xn--mller-kva.de/" << QString::fromUtf8("m\u00fcller.de");
        QTest::newRow("Han and kana") << "https://xn--r8jz45g.jp/" << QString::fromUtf8("\u4f8b\u3048.jp");
        QTest::newRow("invisible joiner") << QString::fromUtf8("https://xn--abc-fn0a.com/") << "xn--abc-fn0a.com";
        QTest::newRow("digits of two systems") << QString::fromUtf8("https://xn--a1-fyd.com/") << "xn--a1-fyd.com";
        // Latin letters that read as ASCII ones.
        QTest::newRow("Latin alpha") << QString::fromUtf8("https://\u0251pple.com/") << "xn--pple-p5b.com";
        QTest::newRow("dotless i") << QString::fromUtf8("https://g\u0131thub.com/") << "xn--gthub-n4a.com";
        QTest::newRow("script g") << QString::fromUtf8("https://\u0261oogle.com/") << "xn--oogle-qmc.com";
        QTest::newRow("dental click") << QString::fromUtf8("https://app\u01c0e.com/") << "xn--appe-2kb.com";
        QTest::newRow("small capital s") << QString::fromUtf8("https://\ua731hop.com/") << "xn--hop-6l3l.com";
        // Marks too faint to tell at a glance: a dot below, a horn.
        QTest::newRow("dot below") << QString::fromUtf8("https://\u1ea1pple.com/") << "xn--pple-4q5a.com";
        QTest::newRow("dot below, as Punycode") << "https://xn--gogle-281b.com/"
                                                << "xn--gogle-281b.com";
        // The letter o followed by U+0323 normalises to the single letter with a dot below, so
        // this has to give the same Punycode as the row before.
        QTest::newRow("dot below as a combining mark")
            << QString::fromUtf8("https://go\u0323ogle.com/") << "xn--gogle-281b.com";
        QTest::newRow("horn") << QString::fromUtf8("https://microso\u031bft.com/") << "xn--microsft-rec.com";
        QTest::newRow("accents stay readable") << "https://xn--caf-dma.fr/" << QString::fromUtf8("caf\u00e9.fr");
        QTest::newRow("cedilla stays readable") << "https://xn--faade-zra.fr/" << QString::fromUtf8("fa\u00e7ade.fr");
        // The vowel has a dot below as well as a circumflex. The dot alone keeps a name in
        // Punycode, but with the mark above it the letter is plain enough to show.
        QTest::newRow("a mark above beside one below")
            << "https://xn--vit-5kz.vn/" << QString::fromUtf8("vi\u1ec7t.vn");
        QTest::newRow("sharp s") << "https://xn--strae-oqa.de/" << QString::fromUtf8("stra\u00dfe.de");
        QTest::newRow("only www") << "http://www./y"
                                  << "";
    }

    // Links pass through validLinks() before groupsByHost(). The title "Page" is no host name, so
    // the site can only come from the URL.
    void siteNames()
    {
        QFETCH(QString, url);
        QFETCH(QString, site);
        const AssistantLink link = webLink(QStringLiteral("Page"), url);
        const QList<AssistantSourceGroup> groups =
            AssistantSourceLinks::groupsByHost(AssistantSourceLinks::validLinks({link}));
        // Has to come before the checks below, since first() on an empty list is invalid.
        if (site.isEmpty()) {
            QVERIFY(groups.isEmpty());
            return;
        }
        // QCOMPARE leaves the function when it fails, so first() is reached only with exactly one
        // group.
        QCOMPARE(groups.size(), 1);
        QCOMPARE(groups.first().host, site);
    }

    void grouping()
    {
        const QList<AssistantLink> links = {
            webLink("One", "https://WWW.Example.com/a"),      webLink("  EXAMPLE.com ", redirect("tok1")),
            webLink("A sentence about it", redirect("tok2")), webLink("Two", "https://example.com/b"),
            webLink("www.other.org", redirect("tok3")),       webLink("www.www.x.com", "https://www.www.x.com/"),
        };
        const QList<AssistantSourceGroup> groups = AssistantSourceLinks::groupsByHost(links);
        QStringList hosts;
        for (const auto &g : groups)
            hosts << g.host;
        QCOMPARE(hosts, (QStringList{"example.com", "vertexaisearch.cloud.google.com", "other.org", "www.x.com"}));
        // links[3] comes after the redirect's group has opened, yet still joins the first group,
        // behind links[0] and links[1].
        QCOMPARE(groups[0].links, (QList<AssistantLink>{links[0], links[1], links[3]}));
        // The redirect titled with its host: "Reference 2" and the host key as tooltip.
        QCOMPARE(AssistantSourceLinks::groupRowTitle(links[1], 1), QStringLiteral("Reference 2"));
        QCOMPARE(AssistantSourceLinks::groupRowTooltip(links[1], 1), QStringLiteral("example.com"));
        // The index, counted from 0, matters only when a reference number is needed; a usable
        // title is shown as it is.
        QCOMPARE(AssistantSourceLinks::groupRowTitle(links[2], 0), QStringLiteral("A sentence about it"));
        QCOMPARE(AssistantSourceLinks::groupRowTooltip(links[2], 0), QStringLiteral("A sentence about it"));
        QCOMPARE(AssistantSourceLinks::singleRowTooltip(links[4]), QStringLiteral("other.org"));
        // A title that only repeats the site's name counts as no title.
        QVERIFY(!AssistantSourceLinks::displayTitle(links[4]));
    }

    void rowTexts_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("rowTitle");
        QTest::addColumn<QString>("tooltip");
        // Neither the title nor the root path offers a text, so the row falls back to its number:
        // index 0 gives "Reference 1".
        QTest::newRow("root with empty title") << ""
                                               << "https://a.com/"
                                               << "Reference 1"
                                               << "https://a.com/";
        // The text shown differs from the stored title, so the tooltip is the URL. The next row
        // has nothing to trim, and its tooltip is the title itself.
        QTest::newRow("title trimmed") << "  Page  "
                                       << "https://a.com/p"
                                       << "Page"
                                       << "https://a.com/p";
        QTest::newRow("title as stored") << "Page"
                                         << "https://a.com/p"
                                         << "Page"
                                         << "Page";
        QTest::newRow("title is host: file name") << "a.com"
                                                  << "https://a.com/docs/guide.html"
                                                  << "guide.html"
                                                  << "https://a.com/docs/guide.html";
        QTest::newRow("title is www host: folder") << "WWW.A.COM"
                                                   << "https://www.a.com/docs/"
                                                   << "docs"
                                                   << "https://www.a.com/docs/";
        // Only the row's text is decoded; the tooltip keeps the URL's percent-encoding.
        QTest::newRow("decoded path") << ""
                                      << "https://a.com/caf%C3%A9"
                                      << "café"
                                      << "https://a.com/caf%C3%A9";
    }
    void rowTexts()
    {
        QFETCH(QString, title);
        QFETCH(QString, url);
        QFETCH(QString, rowTitle);
        QFETCH(QString, tooltip);
        const AssistantLink l = webLink(title, url);
        QCOMPARE(AssistantSourceLinks::groupRowTitle(l, 0), rowTitle);
        QCOMPARE(AssistantSourceLinks::groupRowTooltip(l, 0), tooltip);
    }

    // Follows one view from its list of links through the click that opens the panel to its
    // closing, then builds two more views for the cases with only suggestions and with nothing
    // usable.
    void buttonAndPanel()
    {
        // 20 sources: 2 repeats and 3 unusable, the rest over 6 sites.
        QList<AssistantLink> sources;
        const QStringList sites = {"en.wikipedia.org", "www.bbc.co.uk",        "docs.python.org",
                                   "example.com",      "news.ycombinator.com", "stackoverflow.com"};
        // The sites take turns: i = 0, 6 and 12 fall on the first. The first three sites get three
        // links each and the last three get two, 15 in all. The long titles make the list tall
        // enough to reach its height limit.
        for (int i = 0; i < 15; ++i)
            sources << webLink(
                QStringLiteral("Article %1 on a long subject that needs two lines to show in the panel").arg(i),
                QStringLiteral("https://%1/page%2").arg(sites[i % sites.size()]).arg(i));
        sources << sources[0] << sources[1];
        sources << webLink("Ftp", "ftp://x.com/") << webLink("User", "https://me@y.com/")
                << webLink("Mail", "mailto:a@b.com");
        QCOMPARE(sources.size(), 20);
        const QList<AssistantLink> suggestions = {
            webLink("corvane grammar", "https://www.google.com/search?q=corvane")};

        AssistantSourcesView view(sources, suggestions);
        QCOMPARE(view.validSources().size(), 15);
        QCOMPARE(view.labelText(), QStringLiteral("Sources 15"));
        QCOMPARE(view.groups().size(), 6);
        QCOMPARE(view.groups().first().host, QStringLiteral("en.wikipedia.org"));
        QCOMPARE(view.groups().at(1).host, QStringLiteral("bbc.co.uk"));
        QCOMPARE(view.groups().first().links.size(), 3);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTest::mouseClick(&view, Qt::LeftButton);
        QVERIFY(view.panel());
        AssistantSourcesPanel *panel = view.panel();
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        QCOMPARE(panel->width(), AssistantSourcesPanel::Width);
        // Polled, because the height may settle only after the event loop has laid out the rows.
        QTRY_COMPARE(panel->listHeight(), AssistantSourcesPanel::MaxListHeight);
        QCOMPARE(panel->findChildren<QLabel *>("references").size(), 6);
        // The first site's three links, i = 0, 6 and 12; the two repeats added later don't count.
        QCOMPARE(panel->findChildren<QLabel *>("references").first()->text(), QStringLiteral("3 references"));
        panel->grab().save(TestEnv::outputDir() + "/sources-panel.png");
        view.grab().save(TestEnv::outputDir() + "/sources-button.png");
        view.setPresented(false);
        // The panel may outlive the call that closes it, so the test waits until the view no
        // longer reports one.
        QTRY_VERIFY(!view.panel());

        // Only suggestions; a short list makes the panel as tall as its content.
        AssistantSourcesView onlySuggestions({webLink("x", "mailto:x@y.com")}, suggestions);
        QCOMPARE(onlySuggestions.labelText(), QStringLiteral("Search suggestions"));
        // Opens the panel without a click, and without the button itself having been shown.
        onlySuggestions.setPresented(true);
        QVERIFY(onlySuggestions.panel());
        QTRY_VERIFY(onlySuggestions.panel()->listHeight() < 150);
        onlySuggestions.panel()->grab().save(TestEnv::outputDir() + "/sources-suggestions.png");

        // Nothing usable: no button at all.
        AssistantSourcesView empty({webLink("x", "ftp://a.com/")}, {webLink("y", "https://u@b.com/")});
        // The suggestion is refused for its user name, so suggestions have to meet the link rules
        // just as sources do.
        QVERIFY(empty.isEmpty());
        QVERIFY(empty.isHidden());
    }
};

// Creates the QApplication that the widgets need. The moc include after it is required because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestSourceLinks)
#include "tst_sourcelinks.moc"
