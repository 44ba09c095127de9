// How commands reach the main window: the hub message's codes and the log
// line each writes.
#include "MainFormFixture.h"
#include "player/UnitLog.h"
#include "player/UnitMainGlobals.h"

#include <gtest/gtest.h>

// Each code writes its line to the log before it acts; a code the hub does
// not know writes nothing and does nothing.  The numbers are the message's
// own and stay.
TEST(Hub, EachCodeHasItsNumberAndWritesItsLogLineFirst) {
  TMainFormFixture f;
  const QByteArray text("Artist - Song");
  const auto textParam = reinterpret_cast<LPARAM>(text.constData());
  const struct {
    WPARAM Code;
    WPARAM Number;
    LPARAM Param;
    const char* Line;
  } codes[] = {
      {WPARAM(THubCode::ResetRadioDisplay), 0, 0, "Reset ui"},
      {1, 1, textParam, nullptr},
      {WPARAM(THubCode::BufferingProgress), 2, 42, "update progress"},
      {WPARAM(THubCode::StationName), 3, textParam, "update meta anme"},
      {WPARAM(THubCode::Bitrate), 4, textParam, "update bitrate"},
      {5, 5, textParam, nullptr},
      {6, 6, textParam, nullptr},
      {WPARAM(THubCode::StreamTitle), 7, textParam, "update meta"},
      {WPARAM(THubCode::ConnectionStatus), 8, textParam, "status update"},
      {WPARAM(THubCode::RepaintStations), 9, 0, nullptr},
      {WPARAM(THubCode::StopConnectionAnimation), 10, 0, "stop anim"},
      {WPARAM(THubCode::RadioLyric), 11, 0, "download lyric"},
      {12, 12, textParam, nullptr},
      {WPARAM(THubCode::PlayNextFile), 13, 0, "play next file"},
      {14, 14, textParam, nullptr},
      {1125, 1125, textParam, nullptr},
  };
  for (const auto& c : codes) {
    SCOPED_TRACE(c.Number);
    EXPECT_EQ(c.Code, c.Number);
    const QString caption = f.Form().windowTitle();
    const int before = int(f.LogLines().size());
    SendMessage(MainWindowHandle, WM_PLAYER_HUB, c.Code, c.Param);
    const QStringList lines = f.LogLines().mid(before);
    if (c.Line) {
      ASSERT_FALSE(lines.isEmpty());
      EXPECT_EQ(lines.first(), QString(c.Line));
    } else {
      EXPECT_TRUE(lines.isEmpty()) << lines.join('|').toStdString();
      EXPECT_EQ(f.Form().windowTitle(), caption);
    }
  }
}

