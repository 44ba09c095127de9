// The equaliser window on the real main window: presets from the shipped
// files, the stored sliders, and the gains measured in what the no-sound
// device played.
#include "MainFormFixture.h"
#include "platform/audio/AudioFixtures.h"
#include "platform/audio/BassTest.h"
#include "player/UnitEQ.h"
#include "player/UnitMusicPlayer.h"
#include "platform/ui/IniFiles.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QSlider>
#include <gtest/gtest.h>

namespace {

// The profile path must end in a slash, since "../../bin" is appended to it directly; absolutePath
// then folds the two steps up out of the result, so it can be compared with plain paths.
QString BinOf(const QString& profile) { return QDir(profile + "../../bin").absolutePath(); }

// Reads a preset without the program's own parser, so the test has a second opinion to compare
// with. Trimming drops the CR of CR LF lines, a line that is no number counts as 0, and a file
// that can't be opened gives eighteen zeros.
TEQValuesArray PresetFile(const QString& path) {
  TEQValuesArray v{};
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return v;
  const QList<QByteArray> lines = f.readAll().split('\n');
  for (int i = 0; i < 18 && i < lines.size(); ++i) v[size_t(i)] = lines[i].trimmed().toInt();
  return v;
}

// Gives raw slider positions, the same unit the preset values use, so both arrays compare
// directly. They are not gains: position -1200 stands for +12 dB.
TEQValuesArray Sliders(const TEQForm& eq) {
  TEQValuesArray v{};
  for (int i = 0; i < 18; ++i) v[size_t(i)] = eq.sTrackBars[size_t(i)]->value();
  return v;
}

}  // namespace

TEST(EQPreset, OnlyEighteenIntegerLinesCount) {
  QStringList eighteen;
  // Runs from -900 to 800 in steps of 100, so the values are distinct, carry both signs, and would
  // betray a shifted or dropped line.
  for (int i = 0; i < 18; ++i) eighteen << QString::number(i * 100 - 900);
  const TEQValuesArray zeros{};
  // Each rejected list differs from the good one in a single respect. The " 5" line matters
  // because QString::toInt skips leading blanks, so a parser resting on it alone would accept that
  // line.
  const struct {
    const char* Name;
    QStringList Lines;
    bool Kept;
  } cases[] = {
      {"eighteen", eighteen, true},
      {"seventeen", eighteen.mid(1), false},
      {"nineteen", eighteen + QStringList{"0"}, false},
      {"a word", QStringList(eighteen.mid(0, 17)) << "loud", false},
      {"a blank", QStringList(eighteen.mid(0, 17)) << " 5", false},
      {"empty", {}, false},
  };
  for (const auto& c : cases) {
    const TEQValuesArray v = ParseEQPreset(c.Lines);
    if (c.Kept) {
      for (int i = 0; i < 18; ++i) EXPECT_EQ(v[size_t(i)], i * 100 - 900) << c.Name;
    } else {
      EXPECT_EQ(v, zeros) << c.Name;
    }
  }
}

// The shipped "EQ.txt" and "EQ" folder, plus a broken preset after a good
// one: it gives zeros, not the values read before it.
TEST(EQForm, PresetsFromTheProgramFolder) {
  // The hook prepares the program folder before the form is used: one name with a file of only 17
  // lines, and one name with no file behind it.
  TMainFormFixture f([](const QString& profile) {
    const QString bin = BinOf(profile);
    QFile list(bin + "/EQ.txt");
    // Appending keeps the five shipped names first, which is why the two added ones sit at indexes
    // 5 and 6 below.
    ASSERT_TRUE(list.open(QIODevice::Append));
    list.write("Broken\r\nMissing\r\n");
    list.close();
    WriteBytes(bin + "/EQ/Broken.txt", QByteArray("100\r\n").repeated(17));
  });
  TEQForm& eq = f.EQ();
  EXPECT_EQ(eq.windowTitle(), QString("Equalizer"));
  EXPECT_EQ(eq.sLabel1->text(), QString(" 31       63        87       125      175     250      350     500       700      1K"
                                        "       1.4K     2K       2.8K      4K      5.6K      8K      11K     16K"));
  QStringList names;
  for (int i = 0; i < eq.EQPresetsList->count(); ++i) names << eq.EQPresetsList->itemText(i);
  EXPECT_EQ(names, QStringList({"Flat", "Bass Boost", "Treble Boost", "Vocal", "Rock", "Broken", "Missing"}));
  // The loop below indexes this vector by list position, so a wrong size has to end the test here.
  ASSERT_EQ(eq.FEQFiles->size(), 7u);
  const QString bin = f.Install().Bin();
  for (int i = 0; i < 5; ++i) {
    const TEQFile& preset = (*eq.FEQFiles)[size_t(i)];
    EXPECT_EQ(preset.FileName, bin + "/EQ/" + names[i] + ".txt");
    EXPECT_EQ(preset.EQValues, PresetFile(preset.FileName)) << names[i].toStdString();
    // Choosing an entry is what moves the sliders; the test never sets them itself here.
    eq.EQPresetsList->setCurrentIndex(i);
    EXPECT_EQ(Sliders(eq), preset.EQValues) << names[i].toStdString();
  }
  // A boost preset lifts its bands: the slider tops are the boosts.
  EXPECT_GT(eq.BandGain(0), 0.0f);
  // The preset chosen before this one left band 0 with a boost, so zeros here mean the broken
  // preset was applied and not merely skipped.
  eq.EQPresetsList->setCurrentIndex(5);
  EXPECT_EQ(Sliders(eq), TEQValuesArray{});
  // A name without a file stays in the list and can be chosen; it gives zeros as well.
  eq.EQPresetsList->setCurrentIndex(6);
  EXPECT_EQ(Sliders(eq), TEQValuesArray{});
}

TEST(EQForm, HintsGainsAndTheBox) {
  TMainFormFixture f;
  TEQForm& eq = f.EQ();
  // Positions are hundredths of a decibel with the sign turned round: -1500 is +15 dB, 150 is -1.5
  // dB, and the smallest step, -1, is +0.01 dB. The hint shows the gain, not the position.
  const struct {
    int Position;
    const char* Hint;
    float Gain;
  } cases[] = {{-1500, "15", 15.0f}, {1500, "-15", -15.0f}, {150, "-1.5", -1.5f}, {0, "0", 0.0f}, {-1, "0.01", 0.01f}};
  for (const auto& c : cases) {
    eq.sTrackBars[0]->setValue(c.Position);
    EXPECT_EQ(eq.sTrackBars[0]->toolTip(), QString(c.Hint)) << c.Position;
    EXPECT_FLOAT_EQ(eq.BandGain(0), c.Gain) << c.Position;
  }
  // Boosts are negative positions, so the slider has to be drawn inverted for its minimum to stand
  // at the top.
  EXPECT_TRUE(eq.sTrackBars[0]->invertedAppearance());
  EXPECT_EQ(eq.sTrackBars[17]->minimum(), -1500);
  EXPECT_EQ(eq.sTrackBars[17]->maximum(), 1500);
  // With nothing stored the box starts checked, so the first click below switches the equaliser
  // off and the second brings it back.
  EXPECT_TRUE(eq.EnableEQBtn->isChecked());
  eq.EnableEQBtn->click();
  EXPECT_FALSE(eq.sPanel1->isEnabled());
  EXPECT_FALSE(eq.EQPresetsList->isEnabled());
  eq.EnableEQBtn->click();
  EXPECT_TRUE(eq.sPanel1->isEnabled());
  EXPECT_TRUE(eq.EQPresetsList->isEnabled());
}

// The sliders, the box and the preset index come back after a restart; the
// index is shown without its values being applied.
TEST(EQForm, SettingsSurviveARestart) {
  TMainFormFixture f;
  {
    // This reference is confined to the block because the form is fetched anew after the
    // reopening.
    TEQForm& eq = f.EQ();
    eq.show();
    // The preset comes first, because choosing it overwrites the sliders; the loop then gives them
    // values of their own.
    eq.EQPresetsList->setCurrentIndex(1);
    // Positions run from -85 to 85 and skip 0, so a slider left at its default can't pass for a
    // restored one.
    for (int i = 0; i < 18; ++i) eq.sTrackBars[size_t(i)]->setValue(i * 10 - 85);
    eq.EnableEQBtn->click();
    eq.close();
  }
  // The file is read before the reopening, so the values must be on disk once the window is
  // closed.
  const TMemIniFile ini(f.Profile() + "settings.ini");
  EXPECT_EQ(ini.ReadString("eq", "enable", ""), QString("0"));
  EXPECT_EQ(ini.ReadString("eq", "preset", ""), QString("1"));
  // Keys count from 1 while sliders count from 0: the first slider is stored under "1" as -85.
  for (int i = 0; i < 18; ++i) EXPECT_EQ(ini.ReadString("eq", QString::number(i + 1), ""), QString::number(i * 10 - 85));
  f.Reopen();
  TEQForm& eq = f.EQ();
  EXPECT_FALSE(eq.EnableEQBtn->isChecked());
  EXPECT_FALSE(eq.sPanel1->isEnabled());
  EXPECT_EQ(eq.EQPresetsList->currentIndex(), 1);
  for (int i = 0; i < 18; ++i) EXPECT_EQ(eq.sTrackBars[size_t(i)]->value(), i * 10 - 85) << i;
  // The hint has to be refreshed on loading too: position -85 reads as 0.85.
  EXPECT_EQ(eq.sTrackBars[0]->toolTip(), QString("0.85"));
}

TEST(EQForm, AStoredPresetBeyondTheListSelectsNone) {
  TMainFormFixture f([](const QString& profile) {
    // Index 40 is past the end of the list, and "abc" is no number. The valid second slider shows
    // that one bad value doesn't discard the rest.
    WriteBytes(profile + "settings.ini", "[eq]\r\npreset=40\r\n1=abc\r\n2=-300\r\n");
  });
  // -1 is how QComboBox reports that no entry is selected.
  EXPECT_EQ(f.EQ().EQPresetsList->currentIndex(), -1);
  EXPECT_EQ(f.EQ().sTrackBars[0]->value(), 0);
  EXPECT_EQ(f.EQ().sTrackBars[1]->value(), -300);
}

// A 1 kHz tone through the main window: slider 10 raised 12 dB lifts it by
// 12 dB, the box switched off plays it flat again, and a cut lowers it.
TEST(EQForm, SlidersReachTheEngine) {
  TMainFormFixture f;
  TMainForm& form = f.Form();
  TEQForm& eq = f.EQ();
  const QString tone = AudioFixtures::Tone(QStringLiteral("eq1k.wav"), 1000, 1000, -24, 44100, 0.5);
  auto entry = std::make_unique<TPlayItem>();
  entry->SetFullFileName(tone);
  entry->SetTitle("Tone");
  // The playlist takes ownership of the entry. It is pushed past the window, so the views must be
  // refreshed before row 0 can be relied on.
  form.Playlists().Selected()->push_back(std::move(entry));
  form.TrackList().RefreshTrackViews();
  // One play of the row, then silence.
  form.PlaybackOrderList->setCurrentIndex(0);
  form.Options().FPlaybackFollowsCursor = false;
  int run = 0;
  // Plays row 0 once and returns the peak of the recording in decibels. Capture starts before the
  // play and ends only after the player has stopped, and the counter gives each run its own file.
  auto played = [&] {
    const QString out = AudioFixtures::Folder() + QString("/eq-%1.wav").arg(++run);
    EXPECT_TRUE(BASS_VV_StartCapture(out));
    form.PlayItem(0);
    EXPECT_EQ(MusicPlayer->ErrorMsg(), 0);
    EXPECT_TRUE(WaitFor([] { return MusicPlayer->PlayerStatus2() == psStopped; }, 4000));
    EXPECT_TRUE(BASS_VV_StopCapture());
    return AudioFixtures::SoxLevels(out, 0, 0.25).PeakDb;
  };
  // The reference level. Later checks use only differences from it, so the tone's own level and
  // the device's cancel out.
  const double flat = played();
  // Index 9 is the tenth slider, labelled 1K, which matches the tone; -1200 asks for +12 dB.
  eq.sTrackBars[9]->setValue(-1200);
  EXPECT_NEAR(played() - flat, 12.0, 0.5);
  // The slider stays at -1200 here, so a flat result can only come from the box.
  eq.EnableEQBtn->click();
  EXPECT_NEAR(played() - flat, 0.0, 0.3);
  // The equaliser must be on again before the cut is measured; position 600 then means -6 dB.
  eq.EnableEQBtn->click();
  eq.sTrackBars[9]->setValue(600);
  EXPECT_NEAR(played() - flat, -6.0, 0.5);
}
