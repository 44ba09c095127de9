// The recording control without the main window: hooks for the station and
// its title, bare lists and buttons for the panel.
#include "player/UnitRecordingControl.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
struct TAlone {
  TAlone() {
    Formats.addItems({"Mp3", "Ogg Vorbis", "Opus", "AAC", "Raw"});
    Modes.addItems({"One file per song", "One long file"});
    TRecordingControl::THooks hooks;
    hooks.StationName = [this] { return Station; };
    hooks.StreamTitle = [this] { return Title; };
    hooks.Folder = [this] { return Dir.path() + QLatin1Char('/'); };
    Control = std::make_unique<TRecordingControl>(std::move(hooks));
    Control->Lend({&Formats, &Modes, &Record, &Stop});
  }
  QTemporaryDir Dir;
  QComboBox Formats, Modes;
  QPushButton Record, Stop;
  QString Station, Title;
  std::unique_ptr<TRecordingControl> Control;
};

// A name longer than 250 characters is cut there, but never between the
// two halves of a character outside the BMP.
TEST(RecordingControl, ANameCutAt250CharactersKeepsWholeCharacters) {
  int argc = 1;
  char arg0[] = "test_recording_control";
  char* argv[] = {arg0, nullptr};
  QApplication app(argc, argv);
  TAlone alone;
  alone.Station = QStringLiteral("Rock FM");
  const QString note = QString::fromUcs4(std::u32string(5, U'\U0001F3B5').c_str(), 5);
  const struct {
    int Plain;  // ASCII letters before the notes
    qsizetype Kept;  // characters of the name before ".mp3"
  } cases[] = {
      {239, 249},  // the cut falls inside the first note: it goes whole
      {240, 250},  // the cut falls just before it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Plain);
    const QString song = QString(c.Plain, QLatin1Char('x')) + note;
    alone.Title = QStringLiteral("A - ") + song;
    const QString name = QFileInfo(alone.Control->CreateRadioRecordFileName().FileName).fileName();
    const QString base = QStringLiteral("Rock FM - ") + song + QStringLiteral(" - A");
    EXPECT_EQ(name, base.left(c.Kept) + QStringLiteral(".mp3"));
    EXPECT_EQ(QString::fromUtf8(name.toUtf8()), name);
    QFile f(alone.Dir.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    EXPECT_EQ(QFileInfo(f).fileName(), name);
  }
}

}  // namespace
