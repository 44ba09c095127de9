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
class TOpenedUrls : public QObject {
  Q_OBJECT
 public:
  QStringList Urls;
 public slots:
  void Open(const QUrl& url) { Urls << url.toString(); }
};
}  // namespace

TEST(UpdateCheck, OnlyOneLineWithANewerNumberAsks) {
  TestApp();
  QTemporaryDir site;
  QProcess server;
  server.start("/usr/bin/python3", {QString(VV_SOURCE) + "/tests/player/update_server.py", site.path()});
  ASSERT_TRUE(WaitFor([&] { return server.canReadLine() || (server.waitForReadyRead(100) && server.canReadLine()); }, 10000));
  const QString first = QString::fromUtf8(server.readLine()).trimmed();
  ASSERT_TRUE(first.startsWith("port ")) << first.toStdString();
  // Without the trailing separator: the check adds it.
  qputenv("VELVANNE_UPDATE_URL", ("http://127.0.0.1:" + first.mid(5) + "/app").toUtf8());
  QDir(site.path()).mkpath("app");
  const QString version = site.path() + "/app/version.txt";

  TOpenedUrls opened;
  QDesktopServices::setUrlHandler("file", &opened, "Open");
  QList<TMessageBoxRequest> boxes;
  TMsgResult answer = TMsgResult::No;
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
  } cases[] = {
      {"newer, no", "2", true, TMsgResult::No},
      {"newer, yes", "17\r\n", true, TMsgResult::Yes},
      {"same", "1", false, TMsgResult::Yes},
      {"two lines", "2\r\n3", false, TMsgResult::Yes},
      {"an empty second line", "2\n\n", false, TMsgResult::Yes},
      {"garbage", "v2.0", false, TMsgResult::Yes},
      {"empty", "", false, TMsgResult::Yes},
      {"not found", nullptr, false, TMsgResult::Yes},
      {"switched off", "5", false, TMsgResult::Yes, "[settings]\r\nupdate=0\r\n"},
  };
  for (const Case& c : cases) {
    boxes.clear();
    opened.Urls.clear();
    answer = c.answer;
    QFile::remove(version);
    if (c.body) WriteBytes(version, c.body);
    const QString settings = c.settings;
    {
      TMainFormFixture f([&](const QString& profile) {
        if (!settings.isEmpty()) WriteBytes(profile + "settings.ini", settings.toUtf8());
      });
      ASSERT_TRUE(WaitFor([&] { return !f.Form().UpdateCheckRunning(); }, 15000)) << c.name;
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
    const QString expected = c.settings[0] ? "" : "/app/version.txt JEDI-VCL\n";
    QString requests;
    WaitFor([&] {
      requests += QString::fromUtf8(server.readAllStandardOutput());
      return requests.size() >= expected.size();
    }, 5000);
    EXPECT_EQ(requests, expected) << c.name;
  }

  SetMessageBoxHandler(nullptr);
  QDesktopServices::unsetUrlHandler("file");
  server.kill();
  server.waitForFinished();
}

#include "test_update.moc"
