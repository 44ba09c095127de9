// The stored settings, the settings window, skins and the account on the
// real windows over a throw-away install and profile.
#include "MainFormFixture.h"
#include "MediaFixtures.h"
#include "player/UnitMainViews.h"
#include "player/UnitPlayerOptions.h"
#include "player/UnitSettings.h"
#include "player/UnitWindowHosts.h"
#include "player/globals.h"
#include "platform/audio/Bass.h"
#include "platform/ui/IniFiles.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/SkinManager.h"
#include "platform/ui/SystemFolders.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTreeView>
#include <QTreeWidget>
#include <QGroupBox>
#include <QImage>
#include <QMenu>
#include <QSignalBlocker>
#include <QTabBar>
#include <QToolButton>
#include <QItemSelectionModel>
#include <functional>
#include <map>
#include <set>
#include <vector>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using namespace SettingsKeys;

// Message boxes answered in-process, each one remembered.
struct TBoxes {
  std::vector<TMessageBoxRequest> Shown;
  // No is the default, so a question that a test did not expect is not agreed to.
  TMsgResult Answer = TMsgResult::No;
  TBoxes() {
    // The handler keeps a pointer to this object. It must therefore stay where it was made, and
    // the destructor has to take the handler away before the memory goes.
    SetMessageBoxHandler([this](const TMessageBoxRequest& r) {
      Shown.push_back(r);
      return Answer;
    });
  }
  ~TBoxes() { SetMessageBoxHandler(nullptr); }
};

// Gives the nine permission bits alone, without the file type, so the result compares directly
// with 0600. A path that cannot be examined gives -1, which matches no mode.
int FileMode(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// Gets the expected digest from the md5sum tool, so the program's own hashing is not measured
// against itself. The first 32 characters of the output are the hex digest; the input's name
// follows them.
QString Md5sum(const QByteArray& bytes) {
  QProcess p;
  p.start("md5sum", {"-"});
  p.waitForStarted();
  p.write(bytes);
  // md5sum prints nothing until its input ends, so without this the wait below would run into its
  // time limit.
  p.closeWriteChannel();
  p.waitForFinished();
  return QString::fromLatin1(p.readAllStandardOutput().left(32));
}

// What a first start shows, and what bad stored values fall back to.
void ExpectDefaults(TMainFormFixture& f) {
  TMainForm& form = f.Form();
  TSettingsForm& s = f.Settings();
  EXPECT_EQ(form.VolumeBar->value(), 50);
  EXPECT_EQ(form.PlaybackOrderList->currentText(), QString("Normal"));
  EXPECT_EQ(form.LyricPanel->width(), 250);
  EXPECT_EQ(form.QueueList->height(), 120);
  EXPECT_EQ(form.CategoryPages->width(), 255);
  EXPECT_EQ(form.CoverPanel->height(), 182);
  EXPECT_EQ(form.Adding().LastDir(), GetDocumentsFolder());
  EXPECT_EQ(form.Radio().CategoryIndex(), 1);
  EXPECT_EQ(form.FuncPages->currentIndex(), 1);
  EXPECT_FALSE(form.QueueList->isHidden());
  EXPECT_FALSE(form.CategoryPages->isHidden());
  EXPECT_FALSE(form.LyricPanel->isHidden());
  // Widths by column, counted from 0. In the settings file the same columns are counted from 1, so
  // widths[0] belongs to key "1" of [columns] and widths[7] to key "8".
  const int widths[] = {200, 200, 200, 150, 150, 150, 150, 50};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(form.PlayList->header()->sectionSize(i), widths[i]) << i;
  EXPECT_EQ(s.BufferEdit->value(), 500);
  EXPECT_EQ(s.BufferEdit->text(), QString("500"));
  EXPECT_EQ(s.WindowTitleList->currentIndex(), 0);
  EXPECT_EQ(s.PlaylistItemTextList->currentIndex(), 2);
  EXPECT_EQ(s.CoverArtList->currentIndex(), 0);
  for (QCheckBox* b : {s.PlayCursorBtn, s.PlayJumpBtn, s.CheckUpdateBtn, s.LoadArtBtn, s.LyricBtn,
                       s.ShowDownloadedLyrics, s.LastFMEnableBtn})
    EXPECT_TRUE(b->isChecked()) << b->objectName().toStdString();
  EXPECT_FALSE(s.LogLyricFailBtn->isChecked());
  EXPECT_EQ(s.HueBar->value(), 0);
  EXPECT_EQ(s.HueLabel->text(), QString("0"));
  EXPECT_TRUE(form.Options().FPlaybackFollowsCursor);
  EXPECT_EQ(form.Options().FWindowTitleLayout, 0);
  EXPECT_EQ(form.Options().FPlaylistItemTextIndex, 2);
}

}  // namespace

// No file and a hand-written file of bad values give the same window.
TEST(Settings, FirstStartAndBadValuesGiveTheDefaults) {
  // The values are bad in different ways: words where a number belongs, numbers out of range such
  // as order=9, empty texts, "3OO" with letters for zeros, exponent and hex notation, and flags
  // that are neither 0 nor 1. Each must give the default instead of a partly read number: "3OO"
  // must not become a height of 3.
  const char* bad =
      "[player]\r\nvolume=abc\r\norder=9\r\nlyricw=\r\nqueuevisible=yes\r\ncatvisible=2\r\n"
      "[ui]\r\nqueueh=3OO\r\n"
      "[general]\r\ncategoryindex=7\r\n"
      "[columns]\r\n1=x\r\n8=1e3\r\n"
      "[settings]\r\ncoverheight=0x10\r\ncategorywidth=\r\nbuffer=abc\r\nwindowtitle=6\r\n"
      "playlistitemtext=-1\r\ncover=2\r\nplaycur=true\r\nloglyric=\r\nhue=red\r\n";
  // The cast gives both list elements the type const char*. A bare nullptr beside bad would leave
  // the loop without one element type to deduce.
  for (const char* file : {static_cast<const char*>(nullptr), bad}) {
    SCOPED_TRACE(file ? "bad values" : "no file");
    TMainFormFixture f(
        [file](const QString& profile) {
          // For the null case nothing is written, so the windows start without a settings.ini.
          if (file) WriteBytes(profile + "settings.ini", file);
        },
        true);
    ExpectDefaults(f);
  }
}

// Every key the two windows write, read back into every control after a
// restart.
TEST(Settings, EveryKeySurvivesARestart) {
  // The test goes round twice. Values are set and saved, the file is read directly, the windows
  // are opened again and every control is compared; then the panes are shown, hidden and saved
  // once more, because a hidden pane could lose its size on the second save only.
  TMainFormFixture f({}, true);
  {
    TMainForm& form = f.Form();
    // The third top-level item is chosen below, so the tree needs at least three.
    ASSERT_GE(form.RadiosView->topLevelItemCount(), 3);
    form.VolumeBar->setValue(30);
    form.PlaybackOrderList->setCurrentIndex(3);
    form.Adding().SetLastDir("/music/Ä");
    form.RadiosView->setCurrentItem(form.RadiosView->topLevelItem(2));
    form.Radio().SetCurrentRadioIndex(4);
    form.RadioRecordFormatList->setCurrentIndex(2);
    form.RadioRecordModeList->setCurrentIndex(1);
    form.QueueSplitter->setSizes({300, 150});
    form.resize(1800, form.height());
    // The three sizes and the two handles add up to the 1800 pixels set above. With handles of 5
    // pixels the middle gets 1800 - 300 - 280 - 10 = 1210. If the sum were off, the splitter would
    // spread the difference and the side panes would not be exactly 300 and 280 wide.
    form.PanelSplitter->setSizes({300, 1800 - 300 - 280 - 2 * form.PanelSplitter->handleWidth(), 280});
    form.CoverPanel->setFixedHeight(150);
    form.Radio().SetCategoryIndex(0);
    form.FuncPages->setCurrentIndex(0);
    // Every column gets a width of its own, 60 to 67, so a mix-up of two columns or an index off
    // by one shows in the comparison.
    for (int i = 0; i < 8; ++i) form.PlayList->header()->resizeSection(i, 60 + i);
    // The queue and the right panel are hidden only after they got their sizes. The file must then
    // hold both the hidden state and the sizes 150 and 280.
    form.HideQueueList1->trigger();
    form.HideRightPanel1->trigger();

    TSettingsForm& s = f.Settings();
    s.show();
    // click() sends the signals a user's click would, which setChecked() does not do in full. Each
    // box leaves its default: seven go off and LogLyricFailBtn goes on.
    for (QCheckBox* b : {s.PlayCursorBtn, s.PlayJumpBtn, s.CheckUpdateBtn, s.LoadArtBtn, s.LyricBtn,
                         s.ShowDownloadedLyrics, s.LogLyricFailBtn, s.LastFMEnableBtn})
      b->click();
    // The click on LoadArtBtn above has disabled this list. Its index can still be set from code,
    // and the choice must be stored although cover art is off.
    s.CoverArtList->setCurrentIndex(1);
    s.BufferEdit->setValue(2500);
    s.SkinsList->setCurrentIndex(2);
    s.WindowTitleList->setCurrentIndex(3);
    s.PlaylistItemTextList->setCurrentIndex(4);
    s.HueBar->setValue(100);
    s.SaturationBar->setValue(-50);
    s.BrightnessBar->setValue(10);
    s.Button1->click();
    EXPECT_FALSE(s.isVisible());
  }
  // The main window's values are looked for in the file only after it has been closed.
  f.CloseForm();

  const TMemIniFile ini(f.Profile() + "settings.ini");
  const struct {
    const char* Section;
    const char* Key;
    const char* Value;
  } written[] = {
      {"player", "itemindex", "-1"},     {"player", "volume", "30"},
      {"player", "order", "3"},          {"player", "lastdir", "/music/Ä"},
      {"player", "lyricw", "280"},       {"player", "playlistindex", "0"},
      {"player", "queuevisible", "0"},   {"player", "catvisible", "1"},
      {"player", "lyricvisible", "0"},   {"radio", "cat", "2"},
      {"radio", "curr", "4"},            {"radio", "recformat2", "2"},
      {"radio", "recmethod", "1"},       {"ui", "queueh", "150"},
      {"lyric", "source2", "1"},         {"search", "close", "1"},
      {"general", "categoryindex", "0"}, {"general", "func", "0"},
      {"columns", "1", "60"},            {"columns", "8", "67"},
      {"settings", "coverheight", "150"}, {"settings", "categorywidth", "300"},
      {"settings", "skin2", "2"},        {"settings", "hue", "100"},
      {"settings", "satu", "-50"},       {"settings", "bright", "10"},
      {"settings", "playcur", "0"},      {"settings", "playjmp", "0"},
      {"settings", "update", "0"},       {"settings", "loadcover", "0"},
      {"settings", "cover", "1"},        {"settings", "lyric", "0"},
      {"settings", "showloyric", "0"},   {"settings", "loglyric", "1"},
      {"settings", "buffer", "2500"},    {"settings", "windowtitle", "3"},
      {"settings", "playlistitemtext", "4"}, {"settings", "lastfm", "0"},
  };
  // The fallback "(missing)" tells a key that was never written from one written with an empty
  // value. The section and key are printed because all rows share one check.
  for (const auto& w : written)
    EXPECT_EQ(ini.ReadString(w.Section, w.Key, "(missing)"), QString::fromUtf8(w.Value)) << w.Section << "/" << w.Key;
  // The file as the next version reads it: CR LF, lower-case keys.
  EXPECT_TRUE(FileBytes(f.Profile() + "settings.ini").contains("[settings]\r\nplaycur=0\r\n"));

  // From here the values come from the file. The windows are fetched again, and the references of
  // the block above ended with it.
  f.Reopen();
  TMainForm& form = f.Form();
  TSettingsForm& s = f.Settings();
  EXPECT_EQ(form.VolumeBar->value(), 30);
  EXPECT_EQ(form.PlaybackOrderList->currentIndex(), 3);
  EXPECT_EQ(form.Adding().LastDir(), QString("/music/Ä"));
  EXPECT_EQ(form.RadiosView->indexOfTopLevelItem(form.RadiosView->currentItem()), 2);
  EXPECT_EQ(form.RadioRecordFormatList->currentIndex(), 2);
  EXPECT_EQ(form.RadioRecordModeList->currentIndex(), 1);
  EXPECT_EQ(form.CategoryPages->width(), 300);
  EXPECT_EQ(form.CoverPanel->height(), 150);
  EXPECT_EQ(form.Radio().CategoryIndex(), 0);
  EXPECT_EQ(form.CategoryPages->currentIndex(), 0);
  EXPECT_EQ(form.FuncPages->currentIndex(), 0);
  EXPECT_TRUE(form.QueueList->isHidden());
  EXPECT_TRUE(form.HideQueueList1->isChecked());
  EXPECT_TRUE(form.LyricPanel->isHidden());
  EXPECT_TRUE(form.HideRightPanel1->isChecked());
  EXPECT_TRUE(form.RightPanelBtn->isChecked());
  EXPECT_FALSE(form.CategoryPages->isHidden());
  EXPECT_FALSE(form.HideLeftPanel1->isChecked());
  for (int i = 0; i < 8; ++i) EXPECT_EQ(form.PlayList->header()->sectionSize(i), 60 + i) << i;

  for (QCheckBox* b : {s.PlayCursorBtn, s.PlayJumpBtn, s.CheckUpdateBtn, s.LoadArtBtn, s.LyricBtn,
                       s.ShowDownloadedLyrics, s.LastFMEnableBtn})
    EXPECT_FALSE(b->isChecked()) << b->objectName().toStdString();
  EXPECT_TRUE(s.LogLyricFailBtn->isChecked());
  EXPECT_FALSE(s.CoverArtList->isEnabled());  // cover art is off
  // The choice of source outlives the switched-off cover art, so switching it on again brings back
  // the old source.
  EXPECT_EQ(s.CoverArtList->currentIndex(), 1);
  EXPECT_EQ(s.BufferEdit->value(), 2500);
  EXPECT_EQ(s.SkinsList->currentIndex(), 2);
  EXPECT_EQ(s.WindowTitleList->currentIndex(), 3);
  EXPECT_EQ(s.PlaylistItemTextList->currentIndex(), 4);
  EXPECT_EQ(s.HueBar->value(), 100);
  EXPECT_EQ(s.SaturationBar->value(), -50);
  EXPECT_EQ(s.BrightnessBar->value(), 10);
  EXPECT_EQ(s.HueLabel->text(), QString("100"));
  EXPECT_EQ(s.SaturationLabel->text(), QString("-50"));
  EXPECT_EQ(s.BrightnessLabel->text(), QString("10"));
  // The features follow the stored options.
  EXPECT_FALSE(form.Options().FPlaybackFollowsCursor);
  EXPECT_FALSE(form.Options().FJumpToCurrentFile);
  EXPECT_FALSE(form.Options().FCheckUpdatesOnStart);
  EXPECT_FALSE(form.Options().FLoadCoverArt);
  EXPECT_EQ(form.Options().FCoverArtList, 1);
  EXPECT_FALSE(form.Options().FDownloadLyrics);
  EXPECT_FALSE(form.Options().FShowDownloadedLyrics);
  EXPECT_TRUE(form.Options().FLogLyricFail);
  EXPECT_EQ(form.Options().FWindowTitleLayout, 3);
  EXPECT_EQ(form.Options().FPlaylistItemTextIndex, 4);
  EXPECT_FALSE(form.Options().FLastFMEnabled);
  // BASS itself is asked here. A value that reached the spin box but not the audio library would
  // pass the check above and fail this one.
  EXPECT_EQ(BASS_GetConfig(BASS_CONFIG_BUFFER), DWORD(2500));
  // Index 0 of the list is "No Skin", so the stored index 2 means the second skin file.
  EXPECT_EQ(form.sSkinManager1->SkinName(), QString("Sandstone.asz"));
  EXPECT_EQ(form.sSkinManager1->HueOffset(), 100);
  EXPECT_EQ(form.sSkinManager1->Saturation(), -50);
  EXPECT_EQ(form.sSkinManager1->Brightness(), 10);

  // Hidden panes keep their sizes through the next save; shown again,
  // they have them.
  form.HideQueueList1->trigger();
  form.HideRightPanel1->trigger();
  // The condition never holds, so this lets 100 ms pass for the splitters to lay out the panes
  // that were just shown. Their sizes are read after that.
  WaitFor([] { return false; }, 100);
  EXPECT_EQ(form.LyricPanel->width(), 280);
  EXPECT_EQ(form.QueueList->height(), 150);
  // Hidden once more, so that the second save also happens with both panes out of sight.
  form.HideQueueList1->trigger();
  form.HideRightPanel1->trigger();
  f.CloseForm();
  const TMemIniFile again(f.Profile() + "settings.ini");
  EXPECT_EQ(again.ReadString("player", "lyricw", ""), QString("280"));
  EXPECT_EQ(again.ReadString("ui", "queueh", ""), QString("150"));
  EXPECT_EQ(again.ReadString("settings", "categorywidth", ""), QString("300"));
}

// Foreign sections of the file survive both windows' saves.
TEST(Settings, OtherSectionsAreKept) {
  // The volume is given a value other than the default 50. Finding 20 at the end shows that the
  // main window loaded the file and saved what it had read, while the two [radiorecord] keys must
  // come through untouched.
  TMainFormFixture f([](const QString& profile) {
    WriteBytes(profile + "settings.ini", "[radiorecord]\r\noutput=/rec\r\nbitrate=3\r\n[player]\r\nvolume=20\r\n");
  });
  // The settings window is opened and closed first and the main window after it, so each has its
  // chance to drop what it does not know.
  f.Settings().show();
  f.Settings().close();
  f.CloseForm();
  const TMemIniFile ini(f.Profile() + "settings.ini");
  EXPECT_EQ(ini.ReadString("radiorecord", "output", ""), QString("/rec"));
  EXPECT_EQ(ini.ReadString("radiorecord", "bitrate", ""), QString("3"));
  EXPECT_EQ(ini.ReadString("player", "volume", ""), QString("20"));
}

// A control changed and the window hidden without closing: showing it
// again shows what is stored.
TEST(Settings, ShowingReloadsTheStoredValues) {
  TMainFormFixture f;
  TSettingsForm& s = f.Settings();
  s.show();
  s.LyricBtn->click();
  s.BufferEdit->setValue(3000);
  // hide() does not go the way of close(), so the two changes are not stored. The next show() must
  // bring back the checked box and the 500 ms instead of the edited values.
  s.hide();
  s.show();
  EXPECT_TRUE(s.LyricBtn->isChecked());
  EXPECT_EQ(s.BufferEdit->value(), 500);
  s.close();
}

// Nothing is saved or closed between a change and its check. Each control must pass its value on
// from its own signal, to the options, to the track list's header or to the audio library.
TEST(Settings, ChangesReachTheFeaturesAtOnce) {
  TMainFormFixture f;
  TMainForm& form = f.Form();
  TSettingsForm& s = f.Settings();
  s.show();
  s.PlaylistItemTextList->setCurrentIndex(0);
  EXPECT_EQ(form.Options().FPlaylistItemTextIndex, 0);
  // Item text 0 changes the model's first column header too, so the option alone would not be
  // enough.
  EXPECT_EQ(form.PlayListItems->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QString("Title"));
  s.BufferEdit->setValue(1500);
  EXPECT_EQ(BASS_GetConfig(BASS_CONFIG_BUFFER), DWORD(1500));
  s.PlayCursorBtn->click();
  EXPECT_FALSE(form.Options().FPlaybackFollowsCursor);
  s.LoadArtBtn->click();
  EXPECT_FALSE(s.CoverArtList->isEnabled());
  s.close();
}

namespace {
// The settings window's side of a program without a main window: an options
// object and the news the window sends up.
class TOptionsOnly : public TSettingsHost {
 public:
  // Options() hands out a reference to this object, so the window edits these very values and the
  // test reads them without asking the window. The host must outlive the window that was given its
  // address.
  TPlayerOptions Values;
  int ItemTextChanges = 0;
  // Keeps every buffer length in the order it was sent, so the newest is at the back.
  std::vector<uint32_t> Buffers;
  TPlayerOptions& Options() override { return Values; }
  // There is no skin manager here, and the window has to work with a null one.
  TSkinManager* Skins() override { return nullptr; }
  void SetSkinActive(bool) override {}
  void PlaylistItemTextChanged() override { ++ItemTextChanges; }
  void SetPlayerBuffer(uint32_t Buffer) override { Buffers.push_back(Buffer); }
};
}  // namespace

// No main window exists: the window loads into, and edits, the options
// object it is given, and says what the main window must redraw.
TEST(Settings, TheWindowEditsTheOptionsItIsGiven) {
  // Qt needs an application object before the first widget is made, and this test has no main
  // window fixture.
  TestApp();
  QTemporaryDir profile;
  ASSERT_TRUE(profile.isValid());
  // Each value here differs from its default. An option that LoadSettings left out would keep the
  // default and be caught below.
  WriteBytes(profile.filePath("settings.ini"),
             "[settings]\r\nplaycur=0\r\nplayjmp=0\r\nupdate=0\r\nloadcover=0\r\ncover=1\r\nlyric=0\r\n"
             "showloyric=0\r\nloglyric=1\r\nbuffer=2500\r\nwindowtitle=3\r\nplaylistitemtext=4\r\nlastfm=0\r\n");
  TOptionsOnly host;
  // The folder ends with a slash, and it has to be set before LoadSettings looks for the file.
  host.Values.FAppDataFolder = profile.path() + "/";
  TSettingsForm s(nullptr, &host);
  s.LoadSettings();
  // A reference, not a copy: the checks after each click further down see the edited values
  // through it.
  const TPlayerOptions& o = host.Values;
  EXPECT_FALSE(o.FPlaybackFollowsCursor);
  EXPECT_FALSE(o.FJumpToCurrentFile);
  EXPECT_FALSE(o.FCheckUpdatesOnStart);
  EXPECT_FALSE(o.FLoadCoverArt);
  EXPECT_EQ(o.FCoverArtList, 1);
  EXPECT_FALSE(o.FDownloadLyrics);
  EXPECT_FALSE(o.FShowDownloadedLyrics);
  EXPECT_TRUE(o.FLogLyricFail);
  EXPECT_EQ(o.FWindowTitleLayout, 3);
  EXPECT_EQ(o.FPlaylistItemTextIndex, 4);
  EXPECT_FALSE(o.FLastFMEnabled);

  s.PlayCursorBtn->click();
  EXPECT_TRUE(o.FPlaybackFollowsCursor);
  s.WindowTitleList->setCurrentIndex(1);
  EXPECT_EQ(o.FWindowTitleLayout, 1);
  // Loading may already have reported a change of the item text, so the count is compared with
  // what it was just before the edit: exactly one more.
  const int before = host.ItemTextChanges;
  s.PlaylistItemTextList->setCurrentIndex(0);
  EXPECT_EQ(o.FPlaylistItemTextIndex, 0);
  EXPECT_EQ(host.ItemTextChanges, before + 1);
  s.BufferEdit->setValue(1500);
  EXPECT_EQ(host.Buffers.back(), 1500u);
}

TEST(Skins, TheListComesFromSkinsTxtWithoutExtensions) {
  TMainFormFixture f;
  QStringList items;
  for (int i = 0; i < f.Settings().SkinsList->count(); ++i) items << f.Settings().SkinsList->itemText(i);
  // The order matters as well as the names, since the stored skin number and the other tests
  // choose a skin by its place in this list.
  EXPECT_EQ(items, QStringList({"No Skin", "Graphite", "Sandstone", "Nightfall"}));
}

// Each skin paints the windows with its colours, tinted by the three bars;
// "No Skin" gives the windows their own colours back.
TEST(Skins, SwitchingAndColours) {
  // Starting with skin 0 gives the windows their own colours, which are noted below before a skin
  // touches them and compared again at the end.
  TMainFormFixture f([](const QString& profile) { WriteBytes(profile + "settings.ini", "[settings]\r\nskin2=0\r\n"); });
  TMainForm& form = f.Form();
  TSettingsForm& s = f.Settings();
  ASSERT_FALSE(form.sSkinManager1->Active());
  s.show();
  const QColor own = form.palette().color(QPalette::Window);
  EXPECT_EQ(form.PlayList->palette().color(QPalette::Text), QColor(Qt::black));

  const struct {
    int Index;
    const char* File;
    const char* Window;  // the file's Window colour
  } skins[] = {{1, "Graphite.asz", "#2d3035"}, {3, "Nightfall.asz", nullptr}, {2, "Sandstone.asz", nullptr}};
  // Sandstone comes last because the tints below start from the skin that is left showing.
  for (const auto& k : skins) {
    s.SkinsList->setCurrentIndex(k.Index);
    EXPECT_TRUE(form.sSkinManager1->SkinLoaded()) << k.File;
    EXPECT_EQ(form.sSkinManager1->SkinName(), QString(k.File));
    // The skin file is loaded a second time, apart from the running manager, to get the colours
    // the windows should have.
    const auto data = TSkinManager::LoadSkinFile(f.Install().Bin() + "/skins/" + k.File);
    ASSERT_TRUE(data.has_value()) << k.File;
    EXPECT_EQ(form.palette().color(QPalette::Window), data->Palette.color(QPalette::Window)) << k.File;
    EXPECT_EQ(s.palette().color(QPalette::Window), data->Palette.color(QPalette::Window)) << k.File;
    // One colour is also written out in the table. The other checks compare two results of the
    // same loader and could not notice if it read a wrong colour both times.
    if (k.Window) {
      EXPECT_EQ(form.palette().color(QPalette::Window), QColor(k.Window));
    }
    EXPECT_EQ(form.PlayList->palette().color(QPalette::Text), data->Palette.color(QPalette::Text)) << k.File;
  }

  // Sandstone stays, tinted.
  const auto sandstone = TSkinManager::LoadSkinFile(f.Install().Bin() + "/skins/Sandstone.asz");
  const QColor base = sandstone->Palette.color(QPalette::Window);
  const struct {
    int Hue, Saturation, Brightness;
  } tints[] = {{120, 0, 0}, {120, -100, 0}, {0, 50, -40}, {360, 0, 15}};
  // Every expected colour is worked out from the untinted base. If the manager tinted the colour
  // already on screen, the second row would build on the first and differ.
  for (const auto& t : tints) {
    s.HueBar->setValue(t.Hue);
    s.SaturationBar->setValue(t.Saturation);
    s.BrightnessBar->setValue(t.Brightness);
    EXPECT_EQ(form.palette().color(QPalette::Window), AdjustSkinColor(base, t.Hue, t.Saturation, t.Brightness))
        << t.Hue << " " << t.Saturation << " " << t.Brightness;
  }
  // The labels are checked against the last row of tints, 360 and 15, so a new row at the end
  // needs new numbers here.
  EXPECT_EQ(s.HueLabel->text(), QString("360"));
  EXPECT_EQ(s.BrightnessLabel->text(), QString("15"));
  // Guards the loop above: if AdjustSkinColor returned its input, the comparisons there could hold
  // without any tinting.
  EXPECT_NE(AdjustSkinColor(base, 120, 0, 0), base);

  s.SkinsList->setCurrentIndex(0);
  EXPECT_FALSE(form.sSkinManager1->Active());
  EXPECT_EQ(form.palette().color(QPalette::Window), own);
  for (QTreeView* v : {form.PlayList, form.RadioList, form.QueueList})
    EXPECT_EQ(v->palette().color(QPalette::Text), QColor(Qt::black));
}

// skin2 as stored: 0 and 111 show no skin; 1 to 110 switch the manager on.
TEST(Skins, StoredIndexBounds) {
  // Value 110 is within the bounds but has no entry in the list, which makes the manager active
  // with no skin loaded. Values 111 and -1 are out of bounds and leave it off.
  const struct {
    const char* Value;
    bool Active;
    bool Loaded;
  } cases[] = {{"0", false, false}, {"111", false, false}, {"1", true, true}, {"3", true, true},
               {"110", true, false}, {"-1", false, false}};
  for (const auto& c : cases) {
    // The number is read at the start, so each value needs windows of its own.
    TMainFormFixture f([&c](const QString& profile) {
      WriteBytes(profile + "settings.ini", QByteArray("[settings]\r\nskin2=") + c.Value + "\r\n");
    });
    EXPECT_EQ(f.Form().sSkinManager1->Active(), c.Active) << c.Value;
    EXPECT_EQ(f.Form().sSkinManager1->SkinLoaded(), c.Loaded) << c.Value;
  }
}

namespace {

// Sets every text a control shows and gives back the old ones; false when
// the control shows no text of its own.
bool SwapTexts(QWidget* w, QStringList& texts) {
  // Changing a text would send signals, and the program could react as if a user had edited the
  // control.
  const QSignalBlocker blocker(w);
  const auto swap = [&](int i, const QString& old, const std::function<void(const QString&)>& set) {
    // Slots added here are null strings, and null marks the first pass. For a button "Play" the
    // first call shows four spaces and keeps "Play" in texts; the second call shows "Play" again
    // and keeps the spaces. Two calls with the same list therefore leave the control as it was.
    if (texts.size() <= i) texts.resize(i + 1);
    // Spaces keep the control's layout; only the ink goes.
    const QString next = texts[i].isNull() ? QString(old.size(), u' ') : texts[i];
    texts[i] = old;
    set(next);
  };
  if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    // An empty text rules the control out on the first pass only. Once texts holds something the
    // control has been blanked, and its text must be put back.
    if (b->text().isEmpty() && texts.isEmpty()) return false;
    swap(0, b->text(), [b](const QString& t) { b->setText(t); });
  } else if (auto* l = qobject_cast<QLabel*>(w)) {
    if (l->text().isEmpty() && texts.isEmpty()) return false;
    swap(0, l->text(), [l](const QString& t) { l->setText(t); });
  } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
    swap(0, g->title(), [g](const QString& t) { g->setTitle(t); });
  } else if (auto* c = qobject_cast<QComboBox*>(w)) {
    // An editable box shows its text in a line edit of its own, which is visited as a separate
    // control. With no current item there is nothing to swap.
    if (c->currentIndex() < 0 || c->isEditable()) return false;
    // The item's text lives in the model, so the model's signals are held back as well as the
    // box's.
    const QSignalBlocker model(c->model());
    swap(0, c->currentText(), [c](const QString& t) { c->setItemText(c->currentIndex(), t); });
  } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
    // A password field draws other characters than its text, so it is left out.
    if ((e->text().isEmpty() && texts.isEmpty()) || e->echoMode() != QLineEdit::Normal) return false;
    swap(0, e->text(), [e](const QString& t) { e->setText(t); });
  } else if (auto* tabs = qobject_cast<QTabBar*>(w)) {
    for (int i = 0; i < tabs->count(); ++i) swap(i, tabs->tabText(i), [tabs, i](const QString& t) { tabs->setTabText(i, t); });
  } else if (auto* h = qobject_cast<QHeaderView*>(w)) {
    QAbstractItemModel* m = h->model();
    // A header that is hidden or has no columns draws nothing that could be measured.
    if (!m || h->isHidden() || m->columnCount() == 0) return false;
    const QSignalBlocker model(m);
    for (int i = 0; i < m->columnCount(); ++i) {
      const QString old = m->headerData(i, Qt::Horizontal).toString();
      swap(i, old, [m, i](const QString& t) {
        // This model keeps its own headers and takes them through SetHeader; other models are
        // given them through setHeaderData.
        if (auto* owned = qobject_cast<TOwnerDataModel*>(m))
          owned->SetHeader(i, t);
        else
          m->setHeaderData(i, Qt::Horizontal, t);
      });
    }
  } else if (auto* menu = qobject_cast<QMenu*>(w)) {
    const QList<QAction*> actions = menu->actions();
    for (int i = 0; i < actions.size(); ++i) {
      QAction* a = actions[i];
      // The action is an object apart from the menu, so blocking the menu's signals does not cover
      // it.
      const QSignalBlocker action(a);
      swap(i, a->text(), [a](const QString& t) { a->setText(t); });
    }
  } else {
    return false;
  }
  return true;
}

// The least contrast between the control's text colour and the pixels drawn
// behind its texts: the control is drawn with its texts and without them
// (spaces in their place); the text colour is that of the pixel that
// changed most.  0 when no text was drawn.
struct TRendered {
  double Ratio = -1;  // -1: the control shows no text of its own
  QColor Pen, Behind;
};

// Takes two pictures, first with spaces and then with the texts restored, and compares them pixel
// by pixel. The control has its texts and its font back on every way out after the first swap.
TRendered RenderedTextContrast(QWidget* w) {
  QStringList blanks;
  if (!SwapTexts(w, blanks)) return {};
  // Without antialiasing every pixel of a text has the pen's own colour.
  const QFont font = w->font();
  QFont sharp = font;
  sharp.setStyleStrategy(QFont::NoAntialias);
  w->setFont(sharp);
  // Menus are measured without being opened, so nothing else has given this one a size that fits
  // its items.
  if (qobject_cast<QMenu*>(w)) w->adjustSize();
  // In this format a pixel is one 32-bit value, so a scan line can be read as an array of QRgb and
  // pixels compared with ==.
  const QImage blank = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
  SwapTexts(w, blanks);
  const QImage text = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
  w->setFont(font);
  // Pictures of different sizes cannot be compared pixel by pixel. The result 0 makes the caller
  // report the control instead of passing over it.
  if (blank.size() != text.size()) return {0, {}, {}};
  // The sum of the differences in red, green and blue: 0 for equal colours, 765 between black and
  // white.
  const auto distance = [](QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
  };
  QRgb pen = 0;
  int most = 0;
  std::set<QRgb> behind;
  for (int y = 0; y < text.height(); ++y) {
    const QRgb* a = reinterpret_cast<const QRgb*>(text.constScanLine(y));
    const QRgb* b = reinterpret_cast<const QRgb*>(blank.constScanLine(y));
    for (int x = 0; x < text.width(); ++x) {
      // A pixel equal in both pictures is not part of a text. Where they differ, the blank picture
      // shows what lies behind the letters.
      if (a[x] == b[x]) continue;
      behind.insert(b[x]);
      if (distance(a[x], b[x]) > most) most = distance(a[x], b[x]), pen = a[x];
    }
  }
  if (behind.empty()) return {0, {}, {}};
  if (qobject_cast<QMenu*>(w)) {
    // A menu is one flat colour; its shortcut column moves with the texts.
    QHash<QRgb, int> counts;
    // Finds the colour with the most pixels in the blank menu. A colour takes the lead only when
    // its count passes that of the present leader.
    QRgb common = 0;
    for (int y = 0; y < blank.height(); ++y) {
      const QRgb* b = reinterpret_cast<const QRgb*>(blank.constScanLine(y));
      for (int x = 0; x < blank.width(); ++x)
        if (++counts[b[x]] > counts.value(common)) common = b[x];
    }
    // Replaces the collected colours, because a shifted shortcut can leave pixels of its letters
    // among them, and those would count as a background with no contrast.
    behind = {common};
  }
  // 21 is the highest contrast ratio there is, black on white, so the search for the lowest can
  // start there. If no background does worse, 21 is the right answer and Behind stays unset.
  TRendered worst{21, QColor(pen), {}};
  for (QRgb b : behind)
    if (const double r = ContrastRatio(worst.Pen, QColor(b)); r < worst.Ratio) worst.Ratio = r, worst.Behind = QColor(b);
  return worst;
}

// The colour pairs of a list: its rows, the selection and the odd rows.
std::vector<std::pair<const char*, double>> ListContrasts(const QAbstractItemView* v, QPalette::ColorGroup g,
                                                         bool skinned) {
  // Lists are judged by their palette and not by pictures, so the result does not depend on which
  // rows happen to be filled or selected.
  const QPalette& p = v->palette();
  std::vector<std::pair<const char*, double>> pairs = {
      {"rows", ContrastRatio(p.color(g, QPalette::Text), p.color(g, QPalette::Base))},
      {"selected", ContrastRatio(p.color(g, QPalette::HighlightedText), p.color(g, QPalette::Highlight))}};
  // The track list paints its odd rows itself: with a skin in a colour derived from Base, without
  // one in AlternateBase. The pair has to follow the same choice.
  if (v->objectName() == QLatin1String("PlayList"))
    pairs.push_back({"odd rows", ContrastRatio(p.color(g, QPalette::Text),
                                               skinned ? TTrackListView::OddRowColor(p.color(g, QPalette::Base))
                                                       : p.color(g, QPalette::AlternateBase))});
  else if (v->alternatingRowColors())
    pairs.push_back({"odd rows", ContrastRatio(p.color(g, QPalette::Text), p.color(g, QPalette::AlternateBase))});
  return pairs;
}

QString Describe(const QWidget* w) {
  return w->window()->objectName() + u'/' + QLatin1String(w->metaObject()->className()) + u' ' + w->objectName();
}

// The palette and state a control paints with: controls that share them look alike.
QByteArray LookOf(const QWidget* w) {
  // Builds a key from the class, the enabled state and every colour of all three palette groups.
  // The text is not part of it, so two labels that differ in wording alone share a key and one of
  // them is measured.
  QByteArray key(w->metaObject()->className());
  const auto add = [&key](QRgb v) { key.append(reinterpret_cast<const char*>(&v), sizeof v); };
  add(w->isEnabled());
  for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    for (int r = 0; r < QPalette::NColorRoles; ++r) add(w->palette().color(g, QPalette::ColorRole(r)).rgba());
  // A default button is painted differently from its neighbours with the same palette.
  if (auto* b = qobject_cast<const QPushButton*>(w)) add(b->isDefault());
  // The parent's background can show through the control, so equal controls on different
  // backgrounds must not share a key.
  if (auto* parent = w->parentWidget()) add(parent->palette().color(parent->backgroundRole()).rgba());
  return key;
}

// "No Skin", then every shipped skin at a grid of hue, saturation and
// brightness; check is told the setting's name and whether a skin shows,
// and answers false to stop.
void ForEachColourSetting(TMainForm& form, TSettingsForm& s,
                          const std::function<bool(const QString& where, bool skinned)>& check) {
  // A failed ASSERT returns from this helper only, not from the test that called it.
  ASSERT_GE(s.SkinsList->count(), 4);  // "No Skin" and the shipped ones
  s.SkinsList->setCurrentIndex(0);
  if (!check("No Skin", false)) return;
  // Five values for each bar give 125 settings per skin. With the three shipped skins and "No
  // Skin" that is 3 * 125 + 1 = 376 calls of check.
  const int hues[] = {0, 72, 144, 216, 288};
  const int saturations[] = {-100, -50, 0, 50, 100};
  const int brightnesses[] = {-40, -26, -12, 1, 15};
  for (int i = 1; i < s.SkinsList->count(); ++i) {
    s.SkinsList->setCurrentIndex(i);
    ASSERT_TRUE(form.sSkinManager1->SkinLoaded());
    for (int hue : hues)
      for (int saturation : saturations)
        for (int brightness : brightnesses) {
          form.sSkinManager1->BeginUpdate();  // one repaint for the three bars
          s.HueBar->setValue(hue);
          s.SaturationBar->setValue(saturation);
          s.BrightnessBar->setValue(brightness);
          form.sSkinManager1->EndUpdate();
          if (!check(QStringLiteral("%1 hue %2 saturation %3 brightness %4")
                         .arg(s.SkinsList->itemText(i))
                         .arg(hue)
                         .arg(saturation)
                         .arg(brightness),
                     true))
            return;
        }
  }
}

}  // namespace

// Every text of the main window and of the settings window stands out from
// what is drawn behind it at every skin colour: 4.5:1, disabled 3:1.
TEST(Skins, EveryTextIsReadableAtEveryColourSetting) {
  // Lists are checked by their colour pairs, everything else by drawing it. Problems are gathered
  // as lines of text and reported together, because one wrong colour tends to show up in many
  // places.
  TMainFormFixture f;
  TMainForm& form = f.Form();
  TSettingsForm& s = f.Settings();
  // Describe puts the window's object name in front of each failure.
  s.setObjectName("SettingsForm");
  form.show();
  s.show();
  // The pictures depend on the style that paints them, so the test insists on the one it was made
  // for.
  ASSERT_EQ(QApplication::style()->name().toLower(), QString("fusion"));

  QStringList failures;
  const auto check = [&](const QString& where, bool skinned) {
    // Starts empty for each setting, since new colours mean new looks. It is shared by the two
    // windows and all pages, so a look that was measured once is not drawn again.
    std::set<QByteArray> looked;
    const auto visit = [&](QWidget* window) {
      QList<QWidget*> controls = window->findChildren<QWidget*>();
      // findChildren returns what is inside the window, not the window itself.
      controls.prepend(window);
      for (QWidget* w : controls) {
        const bool menu = qobject_cast<QMenu*>(w) != nullptr;
        // Menus are measured although they are closed. Any other hidden control is passed over,
        // and for that reason the settings pages are brought to the front one by one below.
        if (!menu && !w->isVisible()) continue;
        const double least = w->isEnabled() ? MinTextContrast : MinDisabledTextContrast;
        auto* view = qobject_cast<QAbstractItemView*>(w);
        // A header is an item view by class, but it draws captions of its own, so it goes on to
        // the picture check with the other controls.
        if (view && !qobject_cast<QHeaderView*>(w)) {
          for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive})
            for (const auto& [what, ratio] : ListContrasts(view, g, skinned))
              if (ratio < least)
                failures << QStringLiteral("%1 (%2) in %3: %4:1").arg(Describe(w), QLatin1String(what), where).arg(ratio, 0, 'f', 2);
          continue;
        }
        if (!looked.insert(LookOf(w)).second) continue;
        const TRendered r = RenderedTextContrast(w);
        // A negative ratio means that the control has no text to judge. A ratio of 0 goes on to be
        // reported, since a text was set and none could be seen.
        if (r.Ratio < 0 || r.Ratio >= least) continue;
        failures << QStringLiteral("%1 in %2: %3").arg(Describe(w), where,
                                                      r.Ratio == 0 ? QStringLiteral("no text drawn")
                                                                   : QStringLiteral("%1 on %2 is %3:1")
                                                                         .arg(r.Pen.name(), r.Behind.name())
                                                                         .arg(r.Ratio, 0, 'f', 2));
      }
    };
    visit(&form);
    for (int page = 0; page < s.PageControl1->count(); ++page) {
      s.PageControl1->setCurrentIndex(page);
      visit(&s);
    }
  };

  ForEachColourSetting(form, s, [&](const QString& where, bool skinned) {
    check(where, skinned);
    // Stops after the first setting that brings the list above 40. One setting can add several
    // lines, so the number reported may be well over 40.
    return failures.size() <= 40;
  });
  EXPECT_TRUE(failures.isEmpty()) << failures.size() << " failures:\n" << failures.join('\n').toStdString();
}

namespace {

// The least contrast between an icon or mark and what it is drawn on, from
// pictures with and without it: its colour is that of the pixel that
// changed most (the edges are smoothed into the background).  0 when
// nothing was drawn in area.
struct TMarkContrast {
  // Starts at 0, so a mark that was not drawn falls below the 3:1 limit and is reported without a
  // special case.
  double Ratio = 0;
  QColor Pen, Behind;
};

TMarkContrast MarkContrast(const QImage& with, const QImage& without, const QRect& area) {
  const auto distance = [](QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
  };
  if (with.size() != without.size()) return {};
  QRgb pen = 0;
  int most = 0;
  std::set<QRgb> behind;
  // A row can reach beyond the visible part of the list. Cutting the area to the picture keeps the
  // loops within its scan lines.
  const QRect r = area.intersected(with.rect());
  for (int y = r.top(); y <= r.bottom(); ++y) {
    const QRgb* a = reinterpret_cast<const QRgb*>(with.constScanLine(y));
    const QRgb* b = reinterpret_cast<const QRgb*>(without.constScanLine(y));
    for (int x = r.left(); x <= r.right(); ++x) {
      if (a[x] == b[x]) continue;
      // Collects every colour the mark covers, smoothed edges included. The lowest ratio decides,
      // so a mark that lies on two colours must stand out from both.
      behind.insert(b[x]);
      if (distance(a[x], b[x]) > most) most = distance(a[x], b[x]), pen = a[x];
    }
  }
  if (behind.empty()) return {};
  TMarkContrast worst{21, QColor(pen), {}};
  for (QRgb b : behind)
    if (const double c = ContrastRatio(worst.Pen, QColor(b)); c < worst.Ratio) worst.Ratio = c, worst.Behind = QColor(b);
  return worst;
}

QImage Picture(QWidget* w) { return w->grab().toImage().convertToFormat(QImage::Format_RGB32); }

// A button drawn with and without its icon and caption.
TMarkContrast ButtonMarkContrast(QPushButton* b) {
  const QImage with = Picture(b);
  const QIcon icon = b->icon();
  const QString text = b->text();
  // Takes icon and caption away for the second picture and puts both back before the comparison,
  // so the button is unchanged for the next setting.
  b->setIcon(QIcon());
  b->setText(QString());
  const QImage without = Picture(b);
  b->setIcon(icon);
  b->setText(text);
  return MarkContrast(with, without, with.rect());
}

}  // namespace

// The icons and marks that say something without words: the transport,
// panel and cover-step buttons and the play, pause and queue marks of the
// track list reach 3:1 against what they are drawn on (the rule for
// non-text contrast), on every skin setting.
TEST(Skins, EveryIconAndMarkStandsOutAtEveryColourSetting) {
  TMainFormFixture f;
  TMainForm& form = f.Form();
  TSettingsForm& s = f.Settings();
  form.MusicViewClick();
  form.show();
  // Four tracks give rows 0 to 3. Row 0 carries no mark, and the marks of interest sit on rows 1
  // to 3.
  for (int i = 0; i < 4; ++i) {
    const QString path = f.Install().Root() + QStringLiteral("/music/mark%1.mp3").arg(i);
    CopyFile(MediaFolder() + "/long.mp3", path);
    auto e = std::make_unique<TPlayItem>();
    e->SetFullFileName(path);
    e->SetTitle(QStringLiteral("Song %1").arg(i));
    e->SetArtist("Artist");
    e->SetDurationStr("00:00:30.000");
    // The playlist takes over the item. The views learn of the new rows from the refresh after the
    // loop.
    form.Playlists().Selected()->push_back(std::move(e));
  }
  form.TrackList().RefreshTrackViews();
  // Row 1 plays (an odd row), rows 2 and 3 are queued.
  form.StartRow(1);
  // State image 0 is the play mark. Playing starts with some delay, so the test waits for the mark
  // before it queues the other rows.
  ASSERT_TRUE(WaitFor([&] { return form.TrackList().StateImage(1) == 0; }, 30000));
  form.Playlists().SelectedQueue()->assign({2, 3});
  form.TrackList().RefreshTrackViews();
  QTreeView* list = form.PlayList;
  // Kept so that the list can be given its usual delegate back after each picture without marks.
  QAbstractItemDelegate* delegate = list->itemDelegate();
  // The same rows without their marks: the icon goes, its room stays.
  TCustomDrawDelegate blank(
      [&form](QStyleOptionViewItem& option, const QModelIndex& index) {
        // The usual drawing runs first, so colours and layout are the same in both pictures and
        // the icon is the one difference.
        form.PlayListAdvancedCustomDrawItem(option, index);
        option.icon = QIcon();
      },
      list);

  QStringList failures;
  const auto checkMarks = [&](const QString& where, const std::vector<std::pair<int, const char*>>& rows) {
    // Each mark is checked on the plain row and on the selected one, since the selection puts
    // another colour behind it.
    for (const bool selected : {false, true}) {
      list->clearSelection();
      if (selected)
        list->selectionModel()->select(QItemSelection(list->model()->index(1, 0), list->model()->index(3, 7)),
                                       QItemSelectionModel::Select);
      const QImage with = Picture(list->viewport());
      list->setItemDelegate(&blank);
      const QImage without = Picture(list->viewport());
      // The usual delegate must be back before the next picture with marks is taken.
      list->setItemDelegate(delegate);
      for (const auto& [row, what] : rows) {
        // Only the first cell of the row is compared, so a mark on another row cannot stand in for
        // one that is missing here.
        const TMarkContrast c = MarkContrast(with, without, list->visualRect(list->model()->index(row, 0)));
        if (c.Ratio >= 3.0) continue;
        failures << QStringLiteral("PlayList %1 mark on row %2%3 in %4: %5")
                        .arg(QLatin1String(what))
                        .arg(row)
                        .arg(QLatin1String(selected ? " (selected)" : ""), where,
                             c.Ratio == 0 ? QStringLiteral("no mark drawn")
                                          : QStringLiteral("%1 on %2 is %3:1")
                                                .arg(c.Pen.name(), c.Behind.name())
                                                .arg(c.Ratio, 0, 'f', 2));
      }
    }
    list->clearSelection();
  };
  const auto checkButtons = [&](const QString& where) {
    for (QPushButton* b : {form.PlayBtn, form.StopBtn, form.PauseBtn, form.PrevBtn, form.NextBtn, form.LeftPanelBtn,
                           form.RightPanelBtn, form.PrevArtworkBtn, form.NextArtworkBtn}) {
      for (const bool checked : {false, true}) {
        // A button that cannot be checked has no second look to test.
        if (checked && !b->isCheckable()) continue;
        // setChecked changes the look without sending clicked, which a real press would.
        b->setChecked(checked);
        const TMarkContrast c = ButtonMarkContrast(b);
        b->setChecked(false);
        if (c.Ratio >= 3.0) continue;
        failures << QStringLiteral("%1%2 in %3: %4")
                        .arg(b->objectName(), QLatin1String(checked ? " (pressed)" : ""), where,
                             c.Ratio == 0 ? QStringLiteral("no icon drawn")
                                          : QStringLiteral("%1 on %2 is %3:1")
                                                .arg(c.Pen.name(), c.Behind.name())
                                                .arg(c.Ratio, 0, 'f', 2));
      }
    }
  };

  // The play mark while it plays, at the settings' far ends ...
  for (int i = 0; i < s.SkinsList->count(); ++i) {
    s.SkinsList->setCurrentIndex(i);
    // Pairs of saturation and brightness: untinted, grey and dark, strong and light. The full grid
    // is left to the paused part, as here the track keeps moving.
    for (const auto& [saturation, brightness] : std::vector<std::pair<int, int>>{{0, 0}, {-100, -40}, {100, 15}}) {
      form.sSkinManager1->BeginUpdate();
      s.SaturationBar->setValue(saturation);
      s.BrightnessBar->setValue(brightness);
      form.sSkinManager1->EndUpdate();
      QApplication::processEvents();
      // The silent device plays in real time: at the track's end it starts again.
      if (!WaitFor([&] { return form.TrackList().StateImage(1) == 0; }, 30000)) continue;
      checkMarks(QStringLiteral("%1 saturation %2 brightness %3").arg(s.SkinsList->itemText(i)).arg(saturation).arg(brightness),
                 {{1, "play"}});
    }
  }
  // ... then paused, so that nothing moves, everything at every setting.
  form.PauseBtn->click();
  // State image 1 is the pause mark, which checkMarks expects on row 1 from now on.
  ASSERT_EQ(form.TrackList().StateImage(1), 1);
  form.sSkinManager1->BeginUpdate();
  // ForEachColourSetting does not set the bars for its first entry, "No Skin", so they are brought
  // back from the far ends here.
  s.SaturationBar->setValue(0);
  s.BrightnessBar->setValue(0);
  form.sSkinManager1->EndUpdate();
  ForEachColourSetting(form, s, [&](const QString& where, bool) {
    // Lets pending updates from the colour change run before the pictures are taken.
    QApplication::processEvents();
    checkMarks(where, {{1, "pause"}, {2, "queue"}, {3, "queue"}});
    checkButtons(where);
    return failures.size() <= 40;
  });
  EXPECT_TRUE(failures.isEmpty()) << failures.size() << " failures:\n" << failures.join('\n').toStdString();
  form.StopCommand();
}

TEST(LastFM, PasswordDigests) {
  const struct {
    QString Password;
    const char* Digest;
  } cases[] = {{"", "d41d8cd98f00b204e9800998ecf8427e"},
               {"abc", "900150983cd24fb0d6963f7d28e17f72"},
               {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"}};
  // The empty password is included: it hashes to the MD5 of no bytes and not to an empty text.
  for (const auto& c : cases) EXPECT_EQ(HashLastFMPassword(c.Password), QString(c.Digest));
  // Over the UTF-8 bytes (C3 84), not UTF-16.
  EXPECT_EQ(HashLastFMPassword(QString::fromUtf8("Ä")), Md5sum("\xC3\x84"));
  // Mixes characters of one, two and three bytes: 10 bytes for the eight letters and 3 for the
  // euro sign.
  EXPECT_EQ(HashLastFMPassword(QString::fromUtf8("pässwörd€")), Md5sum(QString::fromUtf8("pässwörd€").toUtf8()));
}

TEST(LastFM, TheAccountIsSavedOnlyWithBothTexts) {
  TMainFormFixture f;
  TSettingsForm& s = f.Settings();
  const QString file = f.Profile() + "lastfm.ini";
  TBoxes boxes;
  const struct {
    const char* User;
    const char* Password;
  } missing[] = {{"", ""}, {"me", ""}, {"", "secret"}};
  // Every combination with a missing text is tried. Each click must show one error box, hence
  // three in all, and none may create the file.
  for (const auto& m : missing) {
    s.LastFMUserEdit->setText(m.User);
    s.LastFMPassEdit->setText(m.Password);
    s.LastFMSaveBtn->click();
  }
  ASSERT_EQ(boxes.Shown.size(), 3u);
  for (const auto& b : boxes.Shown) {
    EXPECT_EQ(b.Text, QString("Please enter your user name and password."));
    EXPECT_EQ(b.Caption, QString("Error"));
    EXPECT_EQ(b.Icon, TMsgIcon::Error);
  }
  EXPECT_FALSE(QFile::exists(file));

  // A file left by an older version, readable by others.
  WriteBytes(file, "[general]\r\nuser=old\r\n");
  ::chmod(QFile::encodeName(file).constData(), 0644);
  s.LastFMUserEdit->setText("Jürgen");
  s.LastFMPassEdit->setText("abc");
  s.LastFMSaveBtn->click();
  ASSERT_EQ(boxes.Shown.size(), 4u);
  EXPECT_EQ(boxes.Shown.back().Text, QString("Your last.fm user name and hashed password is saved."));
  EXPECT_EQ(boxes.Shown.back().Caption, QString("Info"));
  EXPECT_EQ(boxes.Shown.back().Icon, TMsgIcon::Information);
  // The file existed with mode 0644, so saving has to narrow the rights of an existing file and
  // not just choose them for a new one.
  EXPECT_EQ(FileMode(file), 0600);
  // The whole file is compared: the old user is gone, the name is stored as UTF-8, and the
  // password appears only as its digest.
  EXPECT_EQ(FileBytes(file), QByteArray("[general]\r\nuser=J\xC3\xBCrgen\r\npass=900150983cd24fb0d6963f7d28e17f72\r\n"));
  EXPECT_TRUE(s.LastFMPassEdit->text().isEmpty());
  EXPECT_EQ(s.LastFMUser, QString("Jürgen"));
  EXPECT_EQ(s.LastFMHashedPass, QString("900150983cd24fb0d6963f7d28e17f72"));
  EXPECT_EQ(s.LastFMPassEdit->echoMode(), QLineEdit::Password);

  // A new file is made for the user alone; a restart reads the account back.
  QFile::remove(file);
  s.LastFMUserEdit->setText("me");
  s.LastFMPassEdit->setText("Ä");
  s.LastFMSaveBtn->click();
  // The file was removed above, so this is the mode it gets when it is created.
  EXPECT_EQ(FileMode(file), 0600);
  f.Reopen();
  EXPECT_EQ(f.Settings().LastFMUserEdit->text(), QString("me"));
  EXPECT_EQ(f.Settings().LastFMUser, QString("me"));
  // The digest comes back from the file, while the password field stays empty because the password
  // itself was never stored.
  EXPECT_EQ(f.Settings().LastFMHashedPass, Md5sum("\xC3\x84"));
  EXPECT_TRUE(f.Settings().LastFMPassEdit->text().isEmpty());
}

// "Check now" against a web server on 127.0.0.1 answering "version.txt".
TEST(UpdateCheck, AnswersOfTheHomePage) {
  const struct {
    const char* Name;
    QByteArray Response;
    const char* Box;  // the caption shown, or nullptr for silence
  } cases[] = {
      {"one", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n1", "Update Check"},
      {"two", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n2", "New Version"},
      {"two with a line break", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n2\r\n", "New Version"},
      {"not a number", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", nullptr},
      {"two lines", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n1\r\n2", nullptr},
      {"empty", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", nullptr},
      {"not found", "HTTP/1.1 404 Not Found\r\nContent-Length: 1\r\n\r\n1", nullptr},
  };
  TMainFormFixture f;
  TSettingsForm& s = f.Settings();
  QTcpServer server;
  // With no port given the system picks a free one, which serverPort() returns for the link below.
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
  QByteArray response;
  QByteArray request;
  QObject::connect(&server, &QTcpServer::newConnection, [&] {
    QTcpSocket* c = server.nextPendingConnection();
    // The handlers refer to response and request by reference. Each case fills the one and clears
    // the other before its click, and one server serves all cases.
    QObject::connect(c, &QTcpSocket::readyRead, c, [&, c] {
      request += c->readAll();
      // A request may arrive in several pieces. The answer waits for the empty line that ends the
      // headers, so the checks below see the whole request.
      if (!request.contains("\r\n\r\n")) return;
      c->write(response);
      // The socket closes only after the pending answer has been written.
      c->disconnectFromHost();
    });
  });
  // GlobalVars is shared by the whole test program, so the old link is noted and put back after
  // the last case.
  const QString saved = GlobalVars.HelpHomePageLink;
  GlobalVars.HelpHomePageLink = QString("http://127.0.0.1:%1/site").arg(server.serverPort());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TBoxes boxes;
    // Answering No keeps the question about a new version from being followed up by opening the
    // home page.
    boxes.Answer = TMsgResult::No;
    response = c.Response;
    request.clear();
    s.Button2->click();
    // The check runs on after the click returns, and the server lives in this same thread. It can
    // answer only while the wait lets events through.
    ASSERT_TRUE(WaitFor([&] { return !s.UpdateCheckRunning(); }));
    EXPECT_TRUE(request.startsWith("GET /site/version.txt HTTP/1.1\r\n"));
    EXPECT_TRUE(request.contains("User-Agent: JEDI-VCL\r\n"));
    // The request was checked above for these cases too, so the silence comes from the answer and
    // not from a check that never asked.
    if (!c.Box) {
      EXPECT_TRUE(boxes.Shown.empty());
      continue;
    }
    ASSERT_EQ(boxes.Shown.size(), 1u);
    EXPECT_EQ(boxes.Shown[0].Caption, QString(c.Box));
    if (QString(c.Box) == "Update Check") {
      EXPECT_EQ(boxes.Shown[0].Text, QString("You have the latest version."));
      EXPECT_EQ(boxes.Shown[0].Icon, TMsgIcon::Information);
    } else {
      EXPECT_EQ(boxes.Shown[0].Text, QString("There is a new version. Would you like to go homepage and download it?"));
      EXPECT_EQ(boxes.Shown[0].Buttons, TMsgButtons::YesNo);
      EXPECT_EQ(boxes.Shown[0].Icon, TMsgIcon::Question);
    }
  }
  GlobalVars.HelpHomePageLink = saved;
}

// Restarts with the stored placement and panes leave the window as it was.
TEST(Settings, RestartsKeepTheWindowWidth) {
  TMainFormFixture f;
  // Widths are compared with this first value and not with the one before, so an error of one
  // pixel per restart adds up and is seen.
  const int first = f.Form().width();
  EXPECT_EQ(f.Form().LyricPanel->width(), 250);
  for (int i = 0; i < 3; ++i) {
    f.Reopen();
    EXPECT_EQ(f.Form().width(), first) << i;
    EXPECT_EQ(f.Form().LyricPanel->width(), 250) << i;
    EXPECT_EQ(f.Form().CategoryPages->width(), 255) << i;
  }
}
