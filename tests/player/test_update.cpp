// The update check of the real main window against a real HTTP server on
// 127.0.0.1 (VELVANNE_UPDATE_URL points the check at it).
#include "MainFormFixture.h"
#include "player/globals.h"
#include "platform/ui/MessageBox.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

namespace {
// Catches the home page link instead of a real browser. QDesktopServices calls the handler by
// method name, so Open has to be a slot, and the moc include at the end has to stay.
class TOpenedUrls : public QObject {
  Q_OBJECT
 public:
  QStringList Urls;
 public slots:
  void Open(const QUrl& url) { Urls << url.toString(); }
};
}  // namespace

namespace {
// The next whole line the server printed.
QString ServerLine(QProcess& server) {
  // Both lines can arrive in one read, so canReadLine is asked first; otherwise waitForReadyRead
  // would wait for output that is already in the buffer.
  WaitFor([&] { return server.canReadLine() || (server.waitForReadyRead(100) && server.canReadLine()); }, 10000);
  return QString::fromUtf8(server.readLine()).trimmed();
}
}  // namespace

TEST(UpdateCheck, OnlyOneLineWithANewerNumberAsks) {
  TestApp();
  QTemporaryDir site, keys;
  // A certificate nobody trusts, for the TLS server.
  const QString cert = keys.filePath("cert.pem"), key = keys.filePath("key.pem");
  // execute returns the exit code, or a negative number when openssl cannot be started, so a
  // machine without it stops here.
  ASSERT_EQ(QProcess::execute("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                                          "/CN=127.0.0.1", "-keyout", key, "-out", cert}),
            0);
  QProcess server;
  // Errors of the server go to the test's own error output, which keeps its standard output free
  // for the port lines and the request log read below.
  server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  server.start("/usr/bin/python3", {QString(VV_SOURCE) + "/tests/player/update_server.py", site.path(), cert, key});
  // The declarators are initialised from left to right, so the server has to print the plain port
  // before the TLS port.
  const QString port = ServerLine(server), tlsPort = ServerLine(server);
  ASSERT_TRUE(port.startsWith("port ") && tlsPort.startsWith("tlsport ")) << port.toStdString();
  const QString http = "http://127.0.0.1:" + port.mid(5), https = "https://127.0.0.1:" + tlsPort.mid(8);
  // Without the trailing separator: the check adds it.
  qputenv("VELVANNE_UPDATE_URL", (http + "/app").toUtf8());
  QDir(site.path()).mkpath("app");
  QDir(site.path()).mkpath("moved");
  WriteBytes(site.path() + "/moved/version.txt", "2");
  const QString version = site.path() + "/app/version.txt";

  TOpenedUrls opened;
  QDesktopServices::setUrlHandler("file", &opened, "Open");
  QList<TMessageBoxRequest> boxes;
  TMsgResult answer = TMsgResult::No;
  // The handler holds answer by reference, so it is installed once and gives the reply that the
  // loop sets for the current case.
  SetMessageBoxHandler([&](const TMessageBoxRequest& r) {
    boxes << r;
    return answer;
  });

  struct Case {
    const char* name;
    const char* body;  // nullptr: no file, the server answers 404
    bool asks;
    TMsgResult answer;
    const char* settings = "";
    QString redirect = {};  // where the file has moved
    const char* requests = "/app/version.txt JEDI-VCL\n";
  } cases[] = {
      {"newer, no", "2", true, TMsgResult::No},
      {"newer, yes", "17\r\n", true, TMsgResult::Yes},
      {"same", "1", false, TMsgResult::Yes},
      {"two lines", "2\r\n3", false, TMsgResult::Yes},
      {"an empty second line", "2\n\n", false, TMsgResult::Yes},
      {"garbage", "v2.0", false, TMsgResult::Yes},
      {"empty", "", false, TMsgResult::Yes},
      {"not found", nullptr, false, TMsgResult::Yes},
      {"switched off", "5", false, TMsgResult::Yes, "[settings]\r\nupdate=0\r\n", {}, ""},
      {"moved", nullptr, true, TMsgResult::No, "", http + "/moved/version.txt",
       "/app/version.txt JEDI-VCL\n/moved/version.txt JEDI-VCL\n"},
      // The certificate is checked: no request gets through.
      {"moved to an untrusted server", nullptr, false, TMsgResult::Yes, "", https + "/moved/version.txt"},
  };
  for (const Case& c : cases) {
    boxes.clear();
    opened.Urls.clear();
    answer = c.answer;
    // Both files go before each case; "not found" would otherwise be served the empty file that
    // "empty" left behind.
    QFile::remove(version);
    QFile::remove(version + ".redirect");
    // An empty body is not a null pointer: it writes a file of no bytes, while nullptr writes
    // none.
    if (c.body) WriteBytes(version, c.body);
    if (!c.redirect.isEmpty()) WriteBytes(version + ".redirect", c.redirect.toUtf8());
    const QString settings = c.settings;
    {
      TMainFormFixture f([&](const QString& profile) {
        if (!settings.isEmpty()) WriteBytes(profile + "settings.ini", settings.toUtf8());
      });
      // Without this wait a case that expects no box could pass merely because the reply had not
      // come yet.
      ASSERT_TRUE(WaitFor([&] { return !f.Form().Companions().UpdateCheckRunning(); }, 15000)) << c.name;
      ASSERT_EQ(boxes.size(), c.asks ? 1 : 0) << c.name;
      if (c.asks) {
        EXPECT_EQ(boxes[0].Text, "There is a new version. Would you like to go homepage and download it?");
        EXPECT_EQ(boxes[0].Caption, "New Version");
        EXPECT_EQ(boxes[0].Icon, TMsgIcon::Question);
        EXPECT_EQ(boxes[0].Buttons, TMsgButtons::YesNo);
      }
      const QStringList expectOpened =
          c.asks && c.answer == TMsgResult::Yes ? QStringList{GlobalVars.HelpHomePageLink} : QStringList{};
      EXPECT_EQ(opened.Urls, expectOpened) << c.name;
    }
    // Every check that ran asked for the one file, as the download component.
    const QString expected = c.requests;
    QString requests;
    // The log may arrive in pieces, so it is gathered until it is as long as expected. With
    // nothing expected, the first look ends the wait.
    WaitFor([&] {
      requests += QString::fromUtf8(server.readAllStandardOutput());
      return requests.size() >= expected.size();
    }, 5000);
    EXPECT_EQ(requests, expected) << c.name;
  }

  // The box handler captures boxes and answer by reference and the URL handler points at opened,
  // so neither may be called after this function returns.
  SetMessageBoxHandler(nullptr);
  QDesktopServices::unsetUrlHandler("file");
  server.kill();
  server.waitForFinished();
}

#include "test_update.moc"
