/*
 * Tests update checks from single functions up to whole runs: version order, feed parsing, release
 * notes as plain text, address rules, the daily schedule, then an updater against loopback
 * servers. feed() writes the XML, a server sends it, and check() starts the updater and turns its
 * checked signal into an Answer. FeedServer repeats one prepared response, while ChainServer works
 * out redirects from the path. For https, TestAuthority makes the certificates and a TrustOnly
 * must live during the check. The servers share the test's thread, so they answer while check()
 * waits in the event loop.
 */
#include "app/UpdateCheck.h"
#include "desktop/FeedUpdater.h"
#include "support/TestSupport.h"

#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace sorvane;

namespace {

// Versions and links go in unescaped, so callers pass text without XML special characters. The
// notes are in CDATA, which makes their tags part of the description's text instead of child
// elements. An empty list gives a valid channel without items.
QByteArray feed(const QList<QPair<QString, QString>>& releases) {
    QByteArray xml =
        "<?xml version=\"1.0\"?>\n<rss version=\"2.0\" xmlns:sorvane=\"https://sorvane.example/ns\">"
        "<channel><title>Sorvane</title>";
    for (const auto& [version, link] : releases) {
        xml += "<item><title>Sorvane " + version.toUtf8() + "</title><sorvane:version>" + version.toUtf8() +
               "</sorvane:version><link>" + link.toUtf8() + "</link><description><![CDATA[<p>Notes for " +
               version.toUtf8() + "</p>]]></description></item>";
    }
    return xml + "</channel></rss>";
}

// A one-answer HTTP server on the loopback address.
class FeedServer : public QObject {
public:
    // The raw bytes sent, status line and headers included. answer() builds a well-formed one; a
    // test can assign it directly to leave out a header such as Content-Length.
    QByteArray response;
    bool silent = false;  // accepts and never answers
    // Counts complete request heads, including those a silent server leaves unanswered.
    int requests = 0;

    FeedServer() {
        // Without a port the system picks a free one, which url() then reads back.
        server_.listen(QHostAddress::LocalHost);
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several waiting connections, so the queue is emptied.
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // A head may arrive in pieces, so it is collected until the blank line that
                    // ends it. The buffer belongs to the server, not to the socket, which works
                    // for one request at a time.
                    request_ += socket->readAll();
                    if (!request_.contains("\r\n\r\n")) return;
                    request_.clear();
                    ++requests;
                    // The connection stays open, so the client has to give up by its own time
                    // limit.
                    if (silent) return;
                    socket->write(response);
                    // Closes after the written bytes have gone out, so a large response is not
                    // cut.
                    socket->disconnectFromHost();
                });
            }
        });
    }
    QString url(const QString& path = QStringLiteral("/appcast.xml")) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
    }
    // Each header in extra must bring its own line end, since the blank line that closes the head
    // follows directly. Content-Length is taken from the body, so it is truthful here.
    void answer(const QByteArray& body, const QByteArray& status = "200 OK", const QByteArray& extra = {}) {
        response = "HTTP/1.1 " + status + "\r\nContent-Type: application/rss+xml\r\nContent-Length: " +
                   QByteArray::number(body.size()) + "\r\nConnection: close\r\n" + extra + "\r\n" + body;
    }

private:
    QTcpServer server_;
    QByteArray request_;
};

// A certificate authority made for one test, and a certificate for
// 127.0.0.1 that it signed, made with the openssl command.
struct TestAuthority {
    QSslCertificate authority;
    QSslCertificate certificate;
    // The private key of the server certificate. The authority's own key stays in the temporary
    // folder and goes with it.
    QSslKey key;

    // Runs openssl in a temporary folder and reads the results into memory, so nothing on disk is
    // needed after the return. When a command fails, its arguments and error output go to *error.
    static std::optional<TestAuthority> make(QString* error) {
        QTemporaryDir folder;
        const auto run = [&](const QStringList& arguments) {
            QProcess openssl;
            openssl.setWorkingDirectory(folder.path());
            openssl.start(QStringLiteral("openssl"), arguments);
            // waitForFinished is also false when the program could not be started, so that case
            // ends here too.
            if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
                *error = QStringLiteral("openssl %1: %2")
                             .arg(arguments.join(QLatin1Char(' ')),
                                  QString::fromLocal8Bit(openssl.readAllStandardError()));
                return false;
            }
            return true;
        };
        QFile extensions(folder.filePath(QStringLiteral("server.ext")));
        if (!extensions.open(QIODevice::WriteOnly)) return std::nullopt;
        // Clients match an address in a URL against an IP entry in subjectAltName, hence the entry
        // for 127.0.0.1. The extensions come from a file because the signing command is given them
        // through -extfile.
        extensions.write(
            "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,"
            "keyEncipherment\nextendedKeyUsage=serverAuth\n");
        extensions.close();
        // -nodes leaves the private keys unencrypted, so openssl asks for no passphrase and
        // QSslKey can read the key without one.
        const QStringList key = {QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                                 QStringLiteral("-nodes")};
        // The order matters: the signing step reads ca.crt, ca.key and server.csr, which the two
        // steps before it write. The first failure skips the rest.
        if (!run(QStringList{"req", "-x509", "-days", "2", "-subj", "/CN=Sorvane test authority", "-addext",
                             "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign",
                             "-keyout", "ca.key", "-out", "ca.crt"} +
                 key) ||
            !run(QStringList{"req", "-subj", "/CN=127.0.0.1", "-keyout", "server.key", "-out", "server.csr"} +
                 key) ||
            !run({"x509", "-req", "-days", "2", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
                  "-CAcreateserial", "-extfile", "server.ext", "-out", "server.crt"})) {
            return std::nullopt;
        }
        // An unreadable file gives empty bytes, which become a null certificate or key and are
        // caught by the check below.
        const auto bytes = [&](const char* name) {
            QFile file(folder.filePath(QString::fromLatin1(name)));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        TestAuthority made{QSslCertificate(bytes("ca.crt")), QSslCertificate(bytes("server.crt")),
                           QSslKey(bytes("server.key"), QSsl::Rsa)};
        if (made.authority.isNull() || made.certificate.isNull() || made.key.isNull()) {
            *error = QStringLiteral("the made certificates could not be read");
            return std::nullopt;
        }
        return made;
    }
};

// While it lives, https connections of this process trust the test
// authority and nothing else.
class TrustOnly {
public:
    // Starts from a copy of the current default, so the other TLS settings stay as they were, and
    // replaces the whole list of authorities. Connections pick up the default when they are set
    // up, so this must exist before the check starts.
    explicit TrustOnly(const QSslCertificate& authority) : saved_(QSslConfiguration::defaultConfiguration()) {
        QSslConfiguration trusting = saved_;
        trusting.setCaCertificates({authority});
        QSslConfiguration::setDefaultConfiguration(trusting);
    }
    ~TrustOnly() { QSslConfiguration::setDefaultConfiguration(saved_); }
    // A copy would restore the saved configuration a second time, perhaps while another one is
    // still in force.
    TrustOnly(const TrustOnly&) = delete;
    TrustOnly& operator=(const TrustOnly&) = delete;

private:
    QSslConfiguration saved_;
};

// A loopback server of redirect chains, over TLS when given a certificate:
//   /hops/N/K  redirects to /hops/N/K+1 until K == N, then answers the feed
//              (absolute and relative Locations and every redirect status in turn);
//   /to/ADDRESS  redirects to ADDRESS;  /loop  redirects to itself.
// It speaks HTTP/1.0 (one request a connection, the answer ended by closing)
// or HTTP/1.1 keeping the connection open.
class ChainServer : public QTcpServer {
public:
    enum class Http { v1_0, v1_1KeepAlive };

    // The authority is not copied: it must outlive the server. Null means plain http.
    ChainServer(const TestAuthority* tls, Http http) : tls_(tls), http_(http) {
        listen(QHostAddress::LocalHost);
    }
    QString url(const QString& path) const {
        return QStringLiteral("%1://127.0.0.1:%2%3")
            .arg(tls_ ? QStringLiteral("https") : QStringLiteral("http"))
            .arg(serverPort())
            .arg(path);
    }
    // Qt may send a request again on a new connection: each address counts once.
    QSet<QByteArray> asked;

protected:
    // Overriding this takes the place of QTcpServer's own handling: the socket is made here from
    // the descriptor, and its parent is the server, which deletes it at the latest when it goes
    // itself.
    void incomingConnection(qintptr descriptor) override {
        QTcpSocket* socket = tls_ ? new QSslSocket(this) : new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        // One buffer for each connection, kept alive by the handler that captures it, so parallel
        // connections do not mix their bytes.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            // With keep-alive one read can hold a part of a request or more than one, so each
            // complete head is answered and cut off, and the rest waits for more data.
            for (qsizetype end; (end = buffer->indexOf("\r\n\r\n")) >= 0;) {
                const QByteArray head = buffer->left(end);
                buffer->remove(0, end + 4);
                // The second word of the request line: "GET /loop HTTP/1.1" gives "/loop".
                const QByteArray path = head.split(' ').value(1);
                asked.insert(path);
                socket->write(answer(path));
                // No Content-Length is sent in this mode, so closing is what tells the client that
                // the body is complete.
                if (http_ == Http::v1_0) {
                    socket->disconnectFromHost();
                    return;
                }
            }
        });
        // Certificate and key have to be in place before the handshake starts. From then on
        // readyRead delivers decrypted bytes, so the handler above serves both kinds of socket.
        if (auto* secure = qobject_cast<QSslSocket*>(socket)) {
            secure->setLocalCertificate(tls_->certificate);
            secure->setPrivateKey(tls_->key);
            secure->startServerEncryption();
        }
    }

private:
    QByteArray answer(const QByteArray& path) const {
        const QList<QByteArray> parts = path.split('/');
        // The leading slash gives an empty first part: "/hops/6/0" splits into "", "hops", "6" and
        // "0".
        if (path.startsWith("/hops/") && parts.size() == 4) {
            const int hops = parts[2].toInt();
            const int hop = parts[3].toInt();
            if (hop >= hops)
                return response("200 OK", {}, feed({{"0.2.0", "https://sorvane.example/download"}}));
            // For /hops/2/0: hop 0 answers 302 with the absolute address of /hops/2/1, hop 1
            // answers 301 with the relative /hops/2/2, and there hop equals hops, so the feed is
            // sent.
            const QByteArray next = "/hops/" + parts[2] + '/' + QByteArray::number(hop + 1);
            static const char* const statuses[] = {"302 Found", "301 Moved Permanently",
                                                   "307 Temporary Redirect", "303 See Other",
                                                   "308 Permanent Redirect"};
            // Even hops send an absolute Location and odd ones a relative one. A chain of five
            // redirects uses each status once; the sixth redirect, hop 5, is a 302 again.
            return response(statuses[hop % 5], hop % 2 ? next : url(QString::fromLatin1(next)).toUtf8(), {});
        }
        // Cuts off the four characters of "/to/" and decodes the rest, the reverse of what the
        // test's to() does.
        if (path.startsWith("/to/"))
            return response("302 Found", QByteArray::fromPercentEncoding(path.mid(4)), {});
        if (path == "/loop") return response("302 Found", "/loop", {});
        return response("404 Not Found", {}, {});
    }
    QByteArray response(const QByteArray& status, const QByteArray& location, const QByteArray& body) const {
        QByteArray head = (http_ == Http::v1_0 ? "HTTP/1.0 " : "HTTP/1.1 ") + status + "\r\n";
        if (!location.isEmpty()) head += "Location: " + location + "\r\n";
        if (!body.isEmpty()) head += "Content-Type: application/rss+xml\r\n";
        // Sent for an empty body as well: on a connection that stays open, a client could not tell
        // otherwise that a redirect has ended.
        if (http_ == Http::v1_1KeepAlive) head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        return head + "\r\n" + body;
    }

    // Not owned; null for plain http.
    const TestAuthority* tls_;
    Http http_;
};

// The two arguments of the checked signal, or the defaults when no signal came.
struct Answer {
    UpdateCheckResult result;
    bool byUser = false;
};

// Runs one check and waits up to 10 seconds for its answer. With byUser false it goes through
// start(), which asks nothing when no check is due; the wait then fails the test.
Answer check(FeedUpdater& updater, bool byUser = true) {
    QSignalSpy spy(&updater, &Updater::checked);
    if (byUser) updater.checkForUpdates();
    else updater.start();
    // The spy exists before the check starts, and its count is looked at first: an answer given
    // during the call is already there, and wait() would wait for another one.
    EXPECT_TRUE(spy.count() > 0 || spy.wait(10000));
    if (spy.isEmpty()) return {};
    return {spy.first().at(0).value<UpdateCheckResult>(), spy.first().at(1).toBool()};
}

// Missing parts count as zero, so "1.0" equals "1", and numbers decide, so "1.10" is newer than
// "1.9". Text that is not a version has no order at all.
TEST(UpdateVersionTest, ComparesNumericallyPartByPart) {
    struct Case {
        const char* a;
        const char* b;
        // Empty when one of the two cannot be compared, which is different from 0 for equal.
        std::optional<int> order;
    };
    // The bounds are tried from both sides: nine digits in a part are accepted and ten are not,
    // eight parts and not nine, a text of 31 characters and not one of 33.
    const Case cases[] = {
        {"1.10", "1.9", 1},
        {"1.0", "1", 0},
        {"0.1.0", "0.1", 0},
        {"2", "10", -1},
        {"1.2.3", "1.2.10", -1},
        {"1.a", "1", {}},
        {"", "1", {}},
        {"1..2", "1", {}},
        {"1.-2", "1", {}},
        {"1234567890", "1", {}},
        {" 1.2 ", "1.2", 0},
        // Bounded: at most 8 parts and 32 characters.
        {"1.2.3.4.5.6.7.8", "1.2.3.4.5.6.7.9", -1},
        {"1.2.3.4.5.6.7.8.9", "1", {}},
        {"000000001.000000002.000000003.4", "1.2.3.4", 0},
        {"000000001.000000002.000000003.004", "1", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Appcast::compareVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.order)
            << c.a << " vs " << c.b;
    }
}

TEST(UpdateFeedTest, PicksTheNewestUsableRelease) {
    QByteArray xml = feed({{"0.2.0", "https://sorvane.example/0.2"},
                           {"0.10.0", "https://sorvane.example/0.10"},
                           {"9.0", "http://sorvane.example/plain-http"},  // not https: left out
                           {"beta", "https://sorvane.example/beta"},      // no numeric version
                           {"0.9.9", "https://sorvane.example/0.9.9"}});
    // 0.10.0 must win over 0.9.9 and 0.2.0 although it stands in the middle of the feed and would
    // sort before both as text.
    const auto result = UpdateCheckResult::fromFeed(xml, QStringLiteral("0.1.0"));
    ASSERT_EQ(result.kind, UpdateCheckResult::Kind::updateAvailable);
    EXPECT_EQ(result.release.version, QStringLiteral("0.10.0"));
    EXPECT_EQ(result.release.downloadPage, QUrl(QStringLiteral("https://sorvane.example/0.10")));
    EXPECT_EQ(result.release.releaseNotes, QStringLiteral("<p>Notes for 0.10.0</p>"));

    // "0.10" equals the release 0.10.0, and 1.0 is above each usable one. The 9.0 entry would be
    // newer than both but has no https link, so it must not count.
    EXPECT_EQ(UpdateCheckResult::fromFeed(xml, QStringLiteral("0.10")).kind, UpdateCheckResult::Kind::upToDate);
    EXPECT_EQ(UpdateCheckResult::fromFeed(xml, QStringLiteral("1.0")).kind, UpdateCheckResult::Kind::upToDate);
}

// The newer item, 2.0, offers an archive and no page, so it is left out rather than sending the
// user to a file; 1.5 has a link and stays, with its enclosure ignored.
TEST(UpdateFeedTest, AnEnclosureIsNeverTheDownloadPage) {
    const QByteArray xml =
        "<rss xmlns:sorvane=\"https://sorvane.example/ns\"><channel>"
        "<item><sorvane:version>2.0</sorvane:version>"
        "<enclosure url=\"https://sorvane.example/sorvane-2.0.tar.gz\" type=\"application/gzip\"/></item>"
        "<item><sorvane:version>1.5</sorvane:version><link>https://sorvane.example/1.5</link>"
        "<enclosure url=\"https://sorvane.example/sorvane-1.5.tar.gz\" type=\"application/gzip\"/></item>"
        "</channel></rss>";
    const Appcast::Parsed parsed = Appcast::parse(xml);
    ASSERT_EQ(parsed.items.size(), 1);  // the item with only a file is left out
    EXPECT_EQ(parsed.items[0].version, QStringLiteral("1.5"));
    EXPECT_EQ(parsed.items[0].downloadPage, QUrl(QStringLiteral("https://sorvane.example/1.5")));
}

TEST(UpdateFeedTest, ReleaseNotesBecomePlainText) {
    // Line breaks in the source fold into spaces when there is markup ("One\n  paragraph") but are
    // kept in notes without it. A ">" inside a quoted attribute does not end the tag, a "<" before
    // a space is text, and a tag cut off at the end is dropped. Of 50 accents stacked on one
    // letter 4 remain.
    const std::vector<std::pair<QString, QString>> cases = {
        {"<h2>What's new</h2><ul><li>Faster&nbsp;filing</li><li>Fewer &amp; better prompts</li></ul>",
         "What's new\n\u2022 Faster filing\n\u2022 Fewer & better prompts"},
        {"<p>One\n  paragraph</p><p>Two<br>lines</p>", "One paragraph\nTwo\nlines"},
        {"Plain notes\nkeep their lines &eacute;&#x263A;&#8212;",
         "Plain notes\nkeep their lines \u00e9\u263a\u2014"},
        {"<a title=\"a > b\" href='x'>link</a> <script>alert('<p>')</script><style>p{}</style>end", "link end"},
        {"if a < b &lt;tag&gt; <!-- hidden <p> --> shown", "if a < b <tag> shown"},
        {"<table><tr><td>a</td><td>b</td></tr><tr><td colspan=\"99999\">c</td></tr></table>", "a b\nc"},
        {"<p>cut off <b", "cut off"},
        {QStringLiteral("e") + QString(50, QChar(0x0301)) + "!",
         QStringLiteral("e") + QString(4, QChar(0x0301)) + "!"},
    };
    for (const auto& [notes, expected] : cases) {
        EXPECT_EQ(Appcast::plainReleaseNotes(notes), expected) << notes.left(80).toStdString();
    }
    // Three times the cap must come back at exactly the cap, whatever is put at the end.
    const QString endless = QString(Appcast::maxReleaseNotes * 3, QLatin1Char('x'));
    EXPECT_EQ(Appcast::plainReleaseNotes(endless).size(), Appcast::maxReleaseNotes);
}

// Notes cut at the cap say so on their last line, within the cap; notes that
// fit are left as they are.
TEST(UpdateFeedTest, ShortenedReleaseNotesEndWithALineSayingSo) {
    const QString shortened = QString::fromUtf16(Appcast::shortenedNotesLine);
    const QString line = QStringLiteral("A line of the release notes.\n");
    // Whole lines are added while they fit and the rest is filled with x, which gives the longest
    // text that must come back unchanged.
    QString exact;
    while (exact.size() + line.size() <= Appcast::maxReleaseNotes) exact += line;
    exact += QString(Appcast::maxReleaseNotes - exact.size(), QLatin1Char('x'));
    ASSERT_EQ(exact.size(), Appcast::maxReleaseNotes);
    EXPECT_EQ(Appcast::plainReleaseNotes(exact), exact);

    // The first paragraph alone fills the cap, so the second has no room and the cut has to be
    // noticed in marked-up notes too.
    const QString markup = QStringLiteral("<p>") + QString(Appcast::maxReleaseNotes, QLatin1Char('y')) +
                           QStringLiteral("</p><p>more</p>");
    // The last character lies outside the basic plane and takes two UTF-16 units, so this text is
    // two units over the cap.
    const QString astral = QString(Appcast::maxReleaseNotes, QChar(0x2026)) + QStringLiteral("\U0001F600");
    // The first text is over the cap by a single character, the smallest excess that must be
    // reported.
    for (const QString& notes :
         {QString(exact + QLatin1Char('z')), markup, QString(exact + line + exact), astral}) {
        const QString shown = Appcast::plainReleaseNotes(notes);
        EXPECT_LE(shown.size(), Appcast::maxReleaseNotes);
        EXPECT_TRUE(shown.endsWith(QLatin1Char('\n') + shortened)) << shown.right(60).toStdString();
        EXPECT_EQ(shown.count(shortened), 1);
        // Counted from the end, this is the last unit kept before the line break and the closing
        // line. A high surrogate there would be half a character.
        EXPECT_FALSE(shown.at(shown.size() - shortened.size() - 2).isHighSurrogate());
    }

    // Through the feed: a description past the cap is known to go on.
    QByteArray xml = feed({{"2.0", "https://sorvane.example/2.0"}});
    // The text replaced must match what feed() writes for 2.0, or the description would stay short
    // and show nothing about the cap.
    xml.replace("<p>Notes for 2.0</p>", QByteArray(Appcast::maxReleaseNotes + 50, 'n'));
    const Appcast::Parsed parsed = Appcast::parse(xml);
    ASSERT_EQ(parsed.items.size(), 1);
    EXPECT_TRUE(Appcast::plainReleaseNotes(parsed.items[0].releaseNotes).endsWith(shortened));
}

// A feed that cannot be used must end as failed with a message, not as up to date, which would
// hide the trouble from the user.
TEST(UpdateFeedTest, UnusableFeedsAreErrors) {
    // Fully expanded, b is 6 times 8, or 48, characters: far too small to be refused for its size,
    // so the declaration itself must be the reason.
    const QByteArray entityBomb =
        "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY a \"aaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]><rss><channel><item><title>&b;</title>"
        "</item></channel></rss>";
    const QByteArray cases[] = {
        "<rss><channel><item>",                  // cut short
        "<html><body>Not a feed</body></html>",  // not RSS
        entityBomb,                              // entity declarations refused
        feed({}),                                // no release at all
        "",
    };
    for (const QByteArray& xml : cases) {
        const auto result = UpdateCheckResult::fromFeed(xml, QStringLiteral("0.1.0"));
        EXPECT_EQ(result.kind, UpdateCheckResult::Kind::failed) << xml.constData();
        EXPECT_FALSE(result.error.isEmpty());
    }
}

// Both functions return a problem, so EXPECT_FALSE means that the address is accepted.
TEST(UpdateFeedTest, OnlyHttpsOrLoopbackHttpAddresses) {
    EXPECT_FALSE(feedAddressProblem(QUrl(QStringLiteral("https://updates.sorvane.example/appcast.xml"))));
    EXPECT_FALSE(feedAddressProblem(QUrl(QStringLiteral("http://127.0.0.1:8080/a.xml"))));
    EXPECT_FALSE(feedAddressProblem(QUrl(QStringLiteral("http://[::1]:8080/a.xml"))));
    EXPECT_TRUE(feedAddressProblem(QUrl(QStringLiteral("http://updates.sorvane.example/a.xml"))));
    // Plain http is accepted for literal loopback addresses. The name localhost is refused, and so
    // is a host name that merely begins with 127.0.0.1.
    EXPECT_TRUE(feedAddressProblem(QUrl(QStringLiteral("http://localhost/a.xml"))));
    EXPECT_TRUE(feedAddressProblem(QUrl(QStringLiteral("http://127.0.0.1.example.com/a.xml"))));
    EXPECT_TRUE(feedAddressProblem(QUrl(QStringLiteral("file:///etc/passwd"))));
    EXPECT_TRUE(feedAddressProblem(QUrl(QStringLiteral("ftp://updates.sorvane.example/a.xml"))));

    // The loopback exception belongs to a loopback feed, never to a redirect.
    const QUrl https(QStringLiteral("https://updates.sorvane.example/appcast.xml"));
    const QUrl loopback(QStringLiteral("http://127.0.0.1:8080/appcast.xml"));
    EXPECT_FALSE(redirectProblem(https, QUrl(QStringLiteral("https://mirror.sorvane.example/a.xml"))));
    // Here the target alone would be an acceptable feed address; it is refused because the
    // redirect comes from https.
    EXPECT_TRUE(redirectProblem(https, QUrl(QStringLiteral("http://127.0.0.1:8080/a.xml"))));
    EXPECT_TRUE(redirectProblem(https, QUrl(QStringLiteral("http://[::1]/a.xml"))));
    EXPECT_TRUE(redirectProblem(https, QUrl(QStringLiteral("http://mirror.sorvane.example/a.xml"))));
    // Loopback to loopback stays on this machine and is accepted, while the next line leaves it
    // over plain http and is not.
    EXPECT_FALSE(redirectProblem(loopback, QUrl(QStringLiteral("http://127.0.0.1:8080/b.xml"))));
    EXPECT_TRUE(redirectProblem(loopback, QUrl(QStringLiteral("http://mirror.sorvane.example/a.xml"))));
}

// Starts from a home with no stored check. Each step is judged against the same now, so the time
// the test takes plays no part.
TEST(UpdatePreferencesTest, AutomaticCheckIsDueOnceADay) {
    test::TemporaryHome home;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    EXPECT_TRUE(UpdatePreferences::isCheckDue(now));  // never checked
    UpdatePreferences::setLastCheck(now.addSecs(-3600));
    EXPECT_FALSE(UpdatePreferences::isCheckDue(now));
    // 25 hours are past the day, where the one hour above was not.
    UpdatePreferences::setLastCheck(now.addSecs(-25 * 3600));
    EXPECT_TRUE(UpdatePreferences::isCheckDue(now));
    // A time in the future does not count as recent; otherwise no check would be due for days,
    // until the clock had caught up.
    UpdatePreferences::setLastCheck(now.addDays(3));  // clock moved back
    EXPECT_TRUE(UpdatePreferences::isCheckDue(now));
    // The stored time still makes a check due, as the line above shows, so the switch alone turns
    // the answer around.
    UpdatePreferences::setAutomaticChecks(false);
    EXPECT_FALSE(UpdatePreferences::isCheckDue(now));
}

// Each test gets its own home, so no earlier check is on record when it starts.
class FeedUpdaterTest : public ::testing::Test {
protected:
    test::TemporaryHome home;
    test::LogCapture log;
    FeedServer server;
};

TEST_F(FeedUpdaterTest, AnswersNewerOrUpToDate) {
    server.answer(feed({{"0.2.0", "https://sorvane.example/download"}}));
    FeedUpdater updater(server.url(), QStringLiteral("0.1.0"));
    Answer answer = check(updater);
    EXPECT_TRUE(answer.byUser);
    ASSERT_EQ(answer.result.kind, UpdateCheckResult::Kind::updateAvailable)
        << answer.result.error.toStdString();
    EXPECT_EQ(answer.result.release.version, QStringLiteral("0.2.0"));
    // A check the user asked for is recorded as well, so it also puts off the next automatic one.
    EXPECT_TRUE(UpdatePreferences::lastCheck().has_value());

    FeedUpdater same(server.url(), QStringLiteral("0.2.0"));
    // The check before this one has just been recorded, yet the user's request goes out: the
    // second request is counted below.
    EXPECT_EQ(check(same).result.kind, UpdateCheckResult::Kind::upToDate);
    EXPECT_EQ(server.requests, 2);
}

TEST_F(FeedUpdaterTest, FailuresAreAnswered) {
    struct Case {
        const char* name;
        // Prepares the server before the updater asks it.
        std::function<void(FeedServer&)> setUp;
        // Empty for the server's own address.
        QString url;
        const char* errorPart;
    };
    // Listening for a moment finds a free port; once closed, nothing answers there and a
    // connection is refused.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost);
    const QString unreachable = QStringLiteral("http://127.0.0.1:%1/a.xml").arg(closed.serverPort());
    closed.close();
    // Larger than the 512 KB the updater is allowed below.
    const QByteArray big(600 * 1024, 'x');
    const std::vector<Case> cases = {
        {"malformed",
         [](FeedServer& s) { s.answer("<rss><channel><item><title>cut"); },
         {},
         "could not be read"},
        {"oversized by its length", [&](FeedServer& s) { s.answer(big); }, {}, "larger than"},
        {"oversized without a length",
         [&](FeedServer& s) { s.response = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + big; },
         {},
         "larger than"},
        {"server error",
         [](FeedServer& s) { s.answer("oops", "500 Internal Server Error"); },
         {},
         "HTTP status 500"},
        {"redirect to plain http elsewhere",
         [](FeedServer& s) { s.answer("", "302 Found", "Location: http://sorvane.example/a.xml\r\n"); },
         {},
         "plain http away from this machine"},
        {"compression bomb",
         [](FeedServer& s) {
             // 64 MB of spaces packed into about 64 KB.
             const QByteArray packed = qCompress(QByteArray(64 * 1024 * 1024, ' '), 9).mid(4);
             // qCompress puts the length in four bytes before the zlib stream; without them it is
             // what the deflate encoding expects. The packed size is well under the 512 KB limit
             // and its Content-Length is true, so the check has to stop at what comes out of the
             // unpacking.
             s.response =
                 "HTTP/1.1 200 OK\r\nContent-Type: application/rss+xml\r\nContent-Encoding: deflate\r\n"
                 "Content-Length: " +
                 QByteArray::number(packed.size()) + "\r\nConnection: close\r\n\r\n" + packed;
         },
         {},
         "unpacks to far more than it sends"},
        {"silent", [](FeedServer& s) { s.silent = true; }, {}, "in time"},
        {"unreachable", [](FeedServer&) {}, unreachable, "could not be reached"},
        {"not https", [](FeedServer&) {}, QStringLiteral("http://sorvane.example/a.xml"), "must use https"},
    };
    for (const Case& c : cases) {
        FeedServer s;
        c.setUp(s);
        FeedUpdater updater(c.url.isEmpty() ? s.url() : c.url, QStringLiteral("0.1.0"));
        // The second limit lets the silent case end after 1.5 seconds, well before check() stops
        // waiting at 10.
        updater.setLimits({512 * 1024, 1500});
        const Answer answer = check(updater);
        EXPECT_EQ(answer.result.kind, UpdateCheckResult::Kind::failed) << c.name;
        // The words are compared as well as the kind, so a case cannot pass by failing for another
        // reason.
        EXPECT_TRUE(answer.result.error.contains(QLatin1String(c.errorPart)))
            << c.name << ": " << answer.result.error.toStdString();
    }
    EXPECT_TRUE(log.contains(QStringLiteral("Update check failed")));
}

// Redirect chains over https (a test authority the process trusts only here)
// with HTTP/1.0 and HTTP/1.1 keep-alive servers, and over loopback http: up
// to 5 hops find the update and the sixth is never asked; a sixth hop, a
// loop or another scheme end the check in words that say which.
TEST_F(FeedUpdaterTest, RedirectChainsAreFollowedUpToFiveHops) {
    if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty()) {
        GTEST_SKIP() << "the openssl command is not installed";
    }
    ASSERT_TRUE(QSslSocket::supportsSsl());
    QString error;
    const std::optional<TestAuthority> tls = TestAuthority::make(&error);
    ASSERT_TRUE(tls) << error.toStdString();
    // Stays in force for all the checks below and is undone when the test ends. The certificates
    // must outlive it and each server, which point to them.
    const TrustOnly trust(tls->authority);

    struct Case {
        const TestAuthority* tls;
        ChainServer::Http http;
        QString path;
        const char* errorPart;  // none: the update is found
        // Distinct addresses, so repeated requests for one of them count once.
        int addresses;          // asked of the server
    };
    std::vector<Case> cases;
    for (const auto http : {ChainServer::Http::v1_0, ChainServer::Http::v1_1KeepAlive}) {
        for (int hops = 0; hops <= 5; ++hops) {
            // The starting address counts too: /hops/5/0 is asked with hops 0 to 5, six addresses
            // for five redirects.
            cases.push_back({&*tls, http, QStringLiteral("/hops/%1/0").arg(hops), nullptr, hops + 1});
        }
        // Also six: hop 5 is asked and redirects, and /hops/6/6 must not be.
        cases.push_back({&*tls, http, QStringLiteral("/hops/6/0"), "redirected more than 5 times", 6});
    }
    // Encoding the slashes and colons keeps the whole target in one part of the path, so it passes
    // through the request unchanged.
    const auto to = [](const char* address) {
        return QStringLiteral("/to/") +
               QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(address)));
    };
    const auto keepAlive = ChainServer::Http::v1_1KeepAlive;
    // Each round asks the same address, so the set holds one entry although the limit is reached.
    cases.push_back({&*tls, keepAlive, QStringLiteral("/loop"), "redirected more than 5 times", 1});
    cases.push_back({&*tls, keepAlive, to("file:///etc/passwd"), "redirected to a file: address", 1});
    cases.push_back(
        {&*tls, keepAlive, to("data:application/rss+xml,<rss/>"), "redirected to a data: address", 1});
    // A loopback target over plain http would do for a feed, but not after https, so the check
    // must end with these words and not with a failed connection.
    cases.push_back(
        {&*tls, keepAlive, to("http://127.0.0.1:9/appcast.xml"), "redirected from https to plain http", 1});
    // It has the right scheme but no host.
    cases.push_back({&*tls, keepAlive, to("https://"), "an address that is not valid", 1});
    // Without TLS the chain stays on loopback http, which is accepted from hop to hop.
    cases.push_back({nullptr, keepAlive, QStringLiteral("/hops/3/0"), nullptr, 4});
    cases.push_back({nullptr, ChainServer::Http::v1_0, QStringLiteral("/hops/6/0"), "more than 5", 6});

    for (const Case& c : cases) {
        // A new server for each case, so the set of asked addresses starts empty.
        ChainServer server(c.tls, c.http);
        const std::string name =
            QStringLiteral("%1 HTTP/%2")
                .arg(server.url(c.path), c.http == ChainServer::Http::v1_0 ? QStringLiteral("1.0")
                                                                           : QStringLiteral("1.1 keep-alive"))
                .toStdString();
        FeedUpdater updater(server.url(c.path), QStringLiteral("0.1.0"));
        updater.setLimits({512 * 1024, 10000});
        const Answer answer = check(updater);
        if (c.errorPart) {
            EXPECT_EQ(answer.result.kind, UpdateCheckResult::Kind::failed) << name;
            EXPECT_TRUE(answer.result.error.contains(QLatin1String(c.errorPart)))
                << name << ": " << answer.result.error.toStdString();
        } else {
            EXPECT_EQ(answer.result.kind, UpdateCheckResult::Kind::updateAvailable)
                << name << ": " << answer.result.error.toStdString();
            EXPECT_EQ(answer.result.release.version, QStringLiteral("0.2.0")) << name;
        }
        // The error text alone would not show whether a refused hop had been asked; the number of
        // addresses does.
        EXPECT_EQ(server.asked.size(), c.addresses) << name;
    }
}

TEST_F(FeedUpdaterTest, StartChecksOnlyWhenDueAndWithoutFeedSaysSo) {
    server.answer(feed({{"0.2.0", "https://sorvane.example/download"}}));
    FeedUpdater updater(server.url(), QStringLiteral("0.1.0"));
    // Nothing is recorded in this home yet, so the automatic check is due.
    const Answer first = check(updater, false);
    EXPECT_FALSE(first.byUser);
    EXPECT_EQ(first.result.kind, UpdateCheckResult::Kind::updateAvailable);

    // Checked a moment ago: the next start asks nothing.
    QSignalSpy spy(&updater, &Updater::checked);
    updater.start();
    // Gives an unwanted request time to reach the server and be counted.
    QTest::qWait(200);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(server.requests, 1);

    FeedUpdater none(QString(), QStringLiteral("0.1.0"));
    // Without an address there is nothing to ask, but a user who asks still gets an answer.
    EXPECT_EQ(check(none).result.kind, UpdateCheckResult::Kind::noFeed);
}

}  // namespace
