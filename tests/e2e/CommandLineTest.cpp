// SPDX-License-Identifier: Apache-2.0
// The command line against the bundled album service: what a script sees (exit status,
// one line per photo, one line per failure) and what it leaves on disk.
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "AlbumServiceProcess.h"
#include "support/ChildProcess.h"
#include "support/Loopback.h"
#include "support/TestPki.h"

namespace {

constexpr char kHost[] = "127.0.9.6";

QString Viewer(const QString& query) { return QString("http://%1/album/client/photo/swf/vphoto.swf?%2").arg(kHost, query); }

// A system account with this password for the test's life (created when absent, removed
// when it was created here). Why() says why there is none: not root, or useradd failed.
class TSystemAccount {
public:
    TSystemAccount(const QString& name, const QString& password) : name_(name) {
        if (::geteuid() != 0) {
            why_ = "creating a system account needs root";
            return;
        }
        if (::getpwnam(name.toUtf8().constData()) == nullptr) {
            if (QProcess::execute("useradd", {"--system", "--no-create-home", "--shell", "/usr/sbin/nologin", name}) != 0) {
                why_ = "useradd could not create the account " + name;
                return;
            }
            created_ = true;
        }
        QProcess chpasswd;
        chpasswd.start("chpasswd");
        chpasswd.write((name + ":" + password + "\n").toUtf8());
        chpasswd.closeWriteChannel();
        if (!chpasswd.waitForFinished(10000) || chpasswd.exitCode() != 0) why_ = "chpasswd failed for " + name;
    }
    ~TSystemAccount() {
        if (created_) QProcess::execute("userdel", {name_});
    }
    const QString& Why() const { return why_; }

private:
    QString name_;
    QString why_;
    bool created_ = false;
};

struct Run {
    int status = -1;
    QStringList out;
    QString err;
};

}  // namespace

class CommandLineTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (::geteuid() != 0) QSKIP("the photo fetcher needs the service on port 80 (run as root)");
        // notitle and emptymp3: photo 1 is a web page, or cut short without a length, once;
        // nomusic: photo 1 stalls.
        service = std::make_unique<AlbumServiceProcess>(
            kHost, QStringList{"--slow-rate", "20000", "--fail", "notitle/1:1:html", "--fail", "emptymp3/1:1:unframed",
                               "--fail", "nomusic/1:always:stall"});
        QVERIFY2(service->Started(), "the album service did not start");
        // A portable copy of the program whose settings file points at the service.
        QVERIFY(QFile::setPermissions(progDir.path(), QFile::permissions(progDir.path()) | QFile::ReadOther | QFile::ExeOther));
        program = progDir.filePath("fotaviq");
        QVERIFY(QFile::copy(FOTAVIQ_PATH, program));
        QFile ini(progDir.filePath("fotaviq.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(QString("[servers]\nalbum=%1\nreport=%1\n").arg(kHost).toLatin1());
    }

    void cleanupTestCase() { service.reset(); }

    void aCompleteAlbum() {
        QTemporaryDir dir;
        const Run r = Fotaviq({"--download", Viewer("uin=20000&fid=3"), "--dir", dir.path(), "--music"});
        QCOMPARE(r.status, 0);
        QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
        const QString album = dir.path() + QString::fromUtf8("/三张照片 Trip/");
        QCOMPARE(r.out, QStringList({"[1/3] " + album + "0.jpg", "[2/3] " + album + "1.jpg", "[3/3] " + album + "2.jpg", album}));
        for (int k = 0; k < 3; ++k) {
            QFile f(album + QString("%1.jpg").arg(k));
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), service->Get(QString("/photos/three/%1.jpg").arg(k)));
        }
        QVERIFY(QFile::exists(album + "background.mp3"));
    }

    void failuresAreOneLineAndStatusOne() {
        QTemporaryDir dir;
        Run r = Fotaviq({"--download", Viewer("uin=99&fid=99"), "--dir", dir.path()});  // no such album
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.startsWith("fotaviq: ") && r.err.count('\n') == 1, qPrintable(r.err));
        QVERIFY(QDir(dir.path()).isEmpty());
        r = Fotaviq({"--download", Viewer("uin=20000&fid=7"), "--dir", dir.path()});  // photo 1 is missing
        QCOMPARE(r.status, 1);
        QCOMPARE(r.out.size(), 1);
        QVERIFY2(r.err.contains("photo 2 of 3 (" + dir.path() + QString::fromUtf8("/缺图相册/1.jpg): HTTP 404")) &&
                     r.err.count('\n') == 1,
                 qPrintable(r.err));
        // An answer that is not an album data document is not an empty album.
        r = Fotaviq({"--download", Viewer("uin=20000&fid=16"), "--dir", dir.path()});
        QCOMPARE(r.status, 1);
        QVERIFY(r.out.isEmpty());
        QVERIFY2(r.err == "fotaviq: cannot get the album's data: not an album data document\n", qPrintable(r.err));
    }

    void aPhotoThatIsNotAWholeJpegIsNotKept_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("title");
        QTest::newRow("web page") << "uin=20000&fid=5" << "";  // no title: the folder itself
        QTest::newRow("unframed") << "uin=20000&fid=12" << "Trip";
    }
    void aPhotoThatIsNotAWholeJpegIsNotKept() {
        QFETCH(QString, query);
        QFETCH(QString, title);
        QTemporaryDir dir;
        const QDir album(dir.path() + "/" + title);
        Run r = Fotaviq({"--download", Viewer(query), "--dir", dir.path()});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.startsWith("fotaviq: photo 2 of 2 (" + album.filePath("1.jpg") + "): not a JPEG image: "),
                 qPrintable(r.err));
        QCOMPARE(album.entryList(QDir::Files), QStringList({"0.jpg"}));
        // The service answers properly now: the album completes.
        r = Fotaviq({"--download", Viewer(query), "--dir", dir.path()});
        QCOMPARE(r.status, 0);
        QCOMPARE(album.entryList(QDir::Files), QStringList({"0.jpg", "1.jpg"}));
    }

    void aBadCommandLineIsStatusTwo() {
        for (const QStringList& args : {QStringList{"--bogus"}, QStringList{"--download"},
                                        QStringList{"--download", Viewer("uin=1&fid=1"), "--connections", "17"},
                                        QStringList{"--download", Viewer("uin=1&fid=1"), "--max-photo-size", "12X"}}) {
            const Run r = Fotaviq(args);
            QCOMPARE(r.status, 2);
            QVERIFY(r.out.isEmpty());
        }
        QCOMPARE(Fotaviq({"--help"}).status, 0);
        QCOMPARE(Fotaviq({"--version"}).status, 0);
        QCOMPARE(Fotaviq({"--verbose", "--version"}).status, 0);  // accepted beside any other option
    }

    void sigintStopsCleanly_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("title");
        // Photo 1 takes about two seconds, or stalls (the receive timeout is 60 s).
        QTest::newRow("slow photo") << "uin=20000&fid=9" << QString::fromUtf8("慢速相册");
        QTest::newRow("stalled photo") << "uin=20000&fid=4" << QString::fromUtf8("无音乐相册");
    }
    void sigintStopsCleanly() {
        // The interrupt lands while photo 1 and photo 2 are on their way: both are cut.
        QFETCH(QString, query);
        QFETCH(QString, title);
        QTemporaryDir dir;
        QProcess p;
        p.start(program, {"--download", Viewer(query), "--dir", dir.path()});
        QVERIFY(p.waitForReadyRead(10000));
        QVERIFY(p.readLine().startsWith("[1/3]"));
        QTest::qWait(200);
        QElapsedTimer clock;
        clock.start();
        ::kill(static_cast<pid_t>(p.processId()), SIGINT);
        QVERIFY(p.waitForFinished(20000));
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString("the stop took %1 ms").arg(clock.elapsed())));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 1);
        QCOMPARE(QDir(dir.path() + "/" + title).entryList(QDir::Files), QStringList({"0.jpg"}));
    }

    void aFolderThatCannotBeWrittenIsSaidSo() {
        // Root may write anywhere: the program runs as nobody, into a folder of root's.
        QTemporaryDir dir;
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
        QProcess p;
        p.start("setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups", program, "--download",
                            Viewer("uin=20000&fid=3"), "--dir", dir.path()});
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), 1);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QVERIFY2(err.startsWith("fotaviq: cannot write") && err.contains(dir.path()), qPrintable(err));
    }

    void anHttpsAlbumIsTrustedThroughTheExtraAuthorityOnly() {
        // An album over HTTPS from a service whose authority only the test knows: its
        // document, photos, music and report all travel over TLS.
        const TTestPki pki;
        QVERIFY2(pki.Why().empty(), pki.Why().c_str());
        AlbumServiceProcess tls("127.0.0.1", TlsServiceArgs(8443, pki.Server().Cert, pki.Server().Key));
        QVERIFY2(tls.Started(), "the HTTPS album service did not start");
        QTemporaryDir prog, dir;
        const QString copy = ProgramCopy(prog, "[servers]\nalbum=https://127.0.0.1:8443\nreport=https://127.0.0.1:8443/\n");
        QVERIFY(!copy.isEmpty());
        const QStringList download = {"--download", "https://127.0.0.1:8443/album/client/photo/swf/vphoto.swf?uin=20000&fid=3",
                                      "--dir", dir.path(), "--music"};
        Run r = Fotaviq(download, copy);
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.startsWith("fotaviq: cannot get the album's data: ") && r.err.contains("--ca-file"), qPrintable(r.err));
        QVERIFY(QDir(dir.path()).isEmpty());
        r = Fotaviq(download + QStringList{"--ca-file", QString::fromStdString(pki.CaFile())}, copy);
        QCOMPARE(r.status, 0);
        QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
        const QString album = dir.path() + QString::fromUtf8("/三张照片 Trip/");
        QCOMPARE(r.out.size(), 4);
        for (int k = 0; k < 3; ++k) {  // the same photos as the plain service's
            QFile f(album + QString("%1.jpg").arg(k));
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), service->Get(QString("/photos/three/%1.jpg").arg(k)));
        }
        QVERIFY(QFile::exists(album + "background.mp3"));
        QVERIFY(QDir(album).removeRecursively());
        r = Fotaviq(download + QStringList{"--insecure"}, copy);
        QCOMPARE(r.status, 0);
        QVERIFY2(r.err.contains("not verified (--insecure)"), qPrintable(r.err));
    }

    void anAlbumFromAServiceOnIpv6Loopback() {
        AlbumServiceProcess six("::1");
        QVERIFY2(six.Started(), "the album service did not start on [::1]");
        QTemporaryDir prog, dir;
        const QString copy = ProgramCopy(prog, "[servers]\nalbum=[::1]\nreport=[::1]\n");
        QVERIFY(!copy.isEmpty());
        const Run r = Fotaviq({"--download", "http://[::1]/album/client/photo/swf/vphoto.swf?uin=20000&fid=3", "--dir",
                               dir.path(), "--music"},
                              copy);
        QCOMPARE(r.status, 0);
        QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
        const QDir album(dir.path() + QString::fromUtf8("/三张照片 Trip"));
        QCOMPARE(album.entryList(QDir::Files), QStringList({"0.jpg", "1.jpg", "2.jpg", "background.mp3"}));
    }

    void anAlbumThroughASocksProxyWithAPassword() {
        // socks5h with a percent-encoded password: every transfer of the album (document,
        // photos, music, report) goes through the proxy.
        if (FindProgram("microsocks").empty()) QSKIP("microsocks is not installed");
        const std::uint16_t port = FreeLoopbackPort();
        TChildProcess socks;
        const std::string why = socks.Start({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port), "-u", "album",
                                             "-P", "pa:ss"},
                                            port);
        QVERIFY2(why.empty(), why.c_str());
        const QString failed = AlbumThrough(QString("socks5h://album:pa%3Ass@127.0.0.1:%1").arg(port));
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        // A wrong password is said, naming the step.
        const QString said = RefusalThrough(QString("socks5://album:wrong@127.0.0.1:%1").arg(port));
        QVERIFY2(said.contains("refused the authentication"), qPrintable(said));
    }

    void anAlbumThroughASocksProxyOnIpv6Loopback() {
        // Both transports reach a proxy that listens on [::1] only; its log shows the
        // document's connection and the fetcher's.
        if (FindProgram("microsocks").empty()) QSKIP("microsocks is not installed");
        const std::uint16_t port = FreeLoopbackPort();
        const QTemporaryDir logDir;
        const QString log = logDir.filePath("microsocks.log");
        TChildProcess socks;
        const std::string why = socks.Start(
            {"sh", "-c", QString("exec microsocks -i ::1 -p %1 2>%2").arg(port).arg(log).toStdString()}, port, "::1");
        QVERIFY2(why.empty(), why.c_str());
        const QString failed = AlbumThrough(QString("socks5://[::1]:%1").arg(port));
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QFile f(log);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray lines = f.readAll();
        QVERIFY2(lines.count(QByteArray("::1: connected to ") + kHost + ":80") >= 2, lines.constData());
    }

    void anAlbumThroughDanteCheckingASystemAccount() {
        // dante's user-name method checks the password of a system account: one made for
        // the test (as root) and removed after it.
        const std::string danted = FindProgram("danted");
        if (danted.empty()) QSKIP("danted (dante-server) is not installed");
        const TSystemAccount account("fotaviq-socks", "pa:ss");
        if (!account.Why().isEmpty()) QSKIP(qPrintable(account.Why()));
        const std::uint16_t port = FreeLoopbackPort();
        const TScratchDir scratch;
        const std::string config = "logoutput: " + scratch.File("danted.log") + "\ninternal: 127.0.0.1 port = " +
                                   std::to_string(port) +
                                   "\nexternal: 127.0.0.1\nclientmethod: none\nsocksmethod: username\n"
                                   "user.privileged: root\nuser.unprivileged: nobody\n"
                                   "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                                   "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n";
        TChildProcess dante;
        const std::string why = dante.Start({danted, "-f", scratch.Write("danted.conf", config), "-N", "1"}, port);
        QVERIFY2(why.empty(), why.c_str());
        const QString failed = AlbumThrough(QString("socks5://fotaviq-socks:pa%3Ass@127.0.0.1:%1").arg(port));
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        const QString said = RefusalThrough(QString("socks5://fotaviq-socks:wrong@127.0.0.1:%1").arg(port));
        QVERIFY2(said.contains(QString("the SOCKS proxy 127.0.0.1:%1 refused the authentication (user name and password)")
                                   .arg(port)),
                 qPrintable(said));
    }

    // One run writes a folder at a time: a second run on it ends at once, naming it, while
    // the first goes on undisturbed. Runs of different albums at once keep their own pages.
    void runsAtOnce() {
        QTemporaryDir dir;
        const QString album = dir.path() + QString::fromUtf8("/慢速相册/");
        QProcess first;
        first.start(program, {"--download", Viewer("uin=20000&fid=9"), "--dir", dir.path()});
        QVERIFY(first.waitForReadyRead(10000));  // photo 0 is in; photo 1 takes about a second
        const Run second = Fotaviq({"--download", Viewer("uin=20000&fid=9"), "--dir", dir.path()});
        QCOMPARE(second.status, 1);
        QCOMPARE(second.err, "fotaviq: another run is writing into the folder " + album + "; try again when it has ended\n");
        QVERIFY(first.waitForFinished(20000));
        QCOMPARE(first.exitCode(), 0);
        for (int k = 0; k < 3; ++k) {
            QFile f(album + QString("%1.jpg").arg(k));
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), service->Get(QString("/photos/slow/%1.jpg").arg(k)));
        }
        // Two albums started together from one copy of the program, whose folder holds the
        // temporary pages: each gets its own photos, and no page stays behind.
        QProcess a, b;
        a.start(program, {"--download", Viewer("uin=20000&fid=3"), "--dir", dir.path()});
        b.start(program, {"--download", Viewer("uin=20000&fid=31"), "--dir", dir.path()});
        QVERIFY(a.waitForFinished(30000) && b.waitForFinished(30000));
        QCOMPARE(a.exitCode(), 0);
        QCOMPARE(b.exitCode(), 0);
        const struct {
            QString folder, key;
            int count;
        } albums[] = {{QString::fromUtf8("/三张照片 Trip/"), "three", 3}, {QString::fromUtf8("/三十一张/"), "many31", 31}};
        for (const auto& al : albums) {
            QCOMPARE(QDir(dir.path() + al.folder).entryList(QDir::Files).size(), al.count);
            for (int k = 0; k < al.count; ++k) {
                QFile f(dir.path() + al.folder + QString("%1.jpg").arg(k));
                QVERIFY(f.open(QIODevice::ReadOnly));
                QVERIFY2(f.readAll() == service->Get(QString("/photos/%1/%2.jpg").arg(al.key).arg(k)),
                         qPrintable(al.key + QString(" %1").arg(k)));
            }
        }
        QCOMPARE(QDir(progDir.path()).entryList({"page-*"}, QDir::Files), QStringList());
    }

    // A disk that fills in the middle of an album: the message names the system's reason
    // and the file (in UTF-8), nothing broken stays, and a run with room completes it.
    void aFullDiskIsSaidAndARerunCompletes() {
        QByteArray all;
        for (int k = 0; k < 31; ++k) all += service->Get(QString("/photos/many31/%1.jpg").arg(k));
        QTemporaryDir dir;
        const QString mount = dir.path();
        const qint64 half = (all.size() / 2 + 4095) / 4096 * 4096;
        if (QProcess::execute("mount", {"-t", "tmpfs", "-o", QString("size=%1").arg(half), "tmpfs", mount}) != 0)
            QSKIP("no tmpfs can be mounted here");
        const QString album = mount + QString::fromUtf8("/三十一张/");
        Run r = Fotaviq({"--download", Viewer("uin=20000&fid=31"), "--dir", mount});
        const bool remounted = QProcess::execute("mount", {"-o", QString("remount,size=%1").arg(half * 4), mount}) == 0;
        const Run again = Fotaviq({"--download", Viewer("uin=20000&fid=31"), "--dir", mount});
        QStringList kept = QDir(album).entryList(QDir::Files);
        QByteArray keptBytes;
        for (int k = 0; k < kept.size(); ++k) {
            QFile f(album + QString("%1.jpg").arg(k));
            keptBytes += f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("missing");
        }
        QProcess::execute("umount", {mount});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.startsWith("fotaviq: photo ") && r.err.contains(QString(" of 31 (") + album) &&
                     r.err.contains(".jpg): no space left on device: " + album) && r.err.count('\n') == 1,
                 qPrintable(r.err));
        QVERIFY(remounted);
        QVERIFY2(again.status == 0 && again.err.isEmpty(), qPrintable(again.err));
        QCOMPARE(kept.size(), 31);
        QVERIFY(keptBytes == all);
    }

    void lineBreaksInAddressesNeverReachTheWire() {
        // A document (from a scripted server) whose music address, then whose photo address,
        // holds a CR LF followed by a header and a second request: the address is refused
        // before anything is sent, and the failure names it. Percent-escapes of CR LF are
        // sent as they are written, as one request line.
        ScriptedPeer music("127.0.9.8");
        music.Accept().ReadUntil("\r\n\r\n").Send("HTTP/1.0 200 OK\r\n\r\nID3").Close();
        music.Start();
        const std::string musicUrl = "http://127.0.9.8:" + std::to_string(music.Port());
        const std::string injected = " HTTP/1.0\r\nX-Injected: yes\r\n\r\nGET /second";
        const auto document = [](const std::string& mp3, const std::string& photo) {
            return "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n{\"code\":0,\"data\":{\n\"name\":\"Crlf\",\n\"mp3\":\"" +
                   mp3 + "\",\n\"total\":1,\n\"pics\":[\n{\"id\":1,\"url\":\"" + photo + "\"}\n]\n}\n}\n";
        };
        const std::string photo = std::string("http://") + kHost + "/photos/three/0.jpg";
        ScriptedPeer docs("127.0.9.7");
        for (const std::string& d : {document(musicUrl + "/m.mp3" + injected, photo),
                                     document(musicUrl + "/m.mp3", photo + injected + ".jpg"),
                                     document(musicUrl + "/m%0D%0AX-Injected:%20yes.mp3", photo)})
            docs.Accept().ReadUntil("\r\n\r\n").Send(d).Close();
        docs.Start();
        QTemporaryDir prog;
        const QString copy = ProgramCopy(prog, QString("[servers]\nalbum=127.0.9.7:%1\nreport=%2\n").arg(docs.Port()).arg(kHost).toLatin1());
        QVERIFY(!copy.isEmpty());
        const QString shown = " HTTP/1.0%0D%0AX-Injected: yes%0D%0A%0D%0AGET /second";
        const QString refused = ": it holds a line break (CR or LF) or a NUL byte\n";

        QTemporaryDir dir;
        service->Reset();
        Run r = Fotaviq({"--download", Viewer("uin=1&fid=1"), "--dir", dir.path(), "--music"}, copy);
        QCOMPARE(r.status, 1);
        QCOMPARE(r.err, "fotaviq: the background music did not arrive whole: refused the address " +
                            QString::fromStdString(musicUrl) + "/m.mp3" + shown + refused);
        QCOMPARE(music.Connections(), size_t(0));

        QTemporaryDir dir2;
        r = Fotaviq({"--download", Viewer("uin=1&fid=1"), "--dir", dir2.path(), "--music"}, copy);
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.startsWith("fotaviq: photo 1 of 1 (") &&
                     r.err.endsWith("0.jpg): refused the address " + QString::fromStdString(photo) + shown + ".jpg" + refused),
                 qPrintable(r.err));
        QCOMPARE(service->Requests().filter("/photos/").size(), 1);  // the first run's photo only
        QCOMPARE(music.Connections(), size_t(0));

        QTemporaryDir dir3;
        r = Fotaviq({"--download", Viewer("uin=1&fid=1"), "--dir", dir3.path(), "--music"}, copy);
        QCOMPARE(r.status, 0);
        docs.Join();
        music.Join();
        QCOMPARE(QString::fromStdString(music.Received().substr(0, music.Received().find("\r\n"))),
                 QString("GET /m%0D%0AX-Injected:%20yes.mp3 HTTP/1.0"));
        QVERIFY(music.Received().find("\r\nX-Injected") == std::string::npos);
        QVERIFY(QFile::exists(dir3.path() + "/Crlf/background.mp3"));
    }

private:
    // A portable copy of the program in folder with these settings; empty on failure.
    static QString ProgramCopy(const QTemporaryDir& folder, const QByteArray& settings) {
        const QString copy = folder.filePath("fotaviq");
        QFile ini(folder.filePath("fotaviq.ini"));
        if (!QFile::copy(FOTAVIQ_PATH, copy) || !ini.open(QIODevice::WriteOnly) || ini.write(settings) != settings.size())
            return {};
        return copy;
    }

    // The three-photo album and its music through proxy: empty when all of it arrived and
    // nothing was said, else what went wrong.
    QString AlbumThrough(const QString& proxy) {
        QTemporaryDir dir;
        const Run r = Fotaviq({"--download", Viewer("uin=20000&fid=3"), "--dir", dir.path(), "--music", "--proxy", proxy});
        if (r.status != 0 || !r.err.isEmpty()) return QString("status %1: %2").arg(r.status).arg(r.err);
        const QStringList files = QDir(dir.path() + QString::fromUtf8("/三张照片 Trip")).entryList(QDir::Files);
        if (files != QStringList({"0.jpg", "1.jpg", "2.jpg", "background.mp3"})) return "saved: " + files.join(' ');
        return {};
    }
    // What the program said of an album through proxy that failed with status 1 and saved
    // nothing; a line saying otherwise when it did not fail so.
    QString RefusalThrough(const QString& proxy) {
        QTemporaryDir dir;
        const Run r = Fotaviq({"--download", Viewer("uin=20000&fid=3"), "--dir", dir.path(), "--proxy", proxy});
        if (r.status != 1 || !QDir(dir.path()).isEmpty())
            return QString("not refused: status %1, saved %2").arg(r.status).arg(!QDir(dir.path()).isEmpty());
        return r.err;
    }

    Run Fotaviq(const QStringList& args, const QString& programCopy = {}) {
        QProcess p;
        p.start(programCopy.isEmpty() ? program : programCopy, args);
        Run r;
        if (!p.waitForFinished(60000)) return r;
        r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    std::unique_ptr<AlbumServiceProcess> service;
    QTemporaryDir progDir;
    QString program;
};

QTEST_GUILESS_MAIN(CommandLineTest)
#include "CommandLineTest.moc"
