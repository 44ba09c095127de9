/*
 * Checks how skins are read, adjusted and applied as Qt palettes. Colour adjustment and parsing
 * are tested on plain values first, then the shipped skin files against their list, and last the
 * manager that loads a skin by name and paints a form and the whole application. The tests that
 * work with widgets, skin folders or signals call App() first, which makes one QApplication shared
 * by the whole run. Skin files for these tests are written to temporary folders, while the shipped
 * ones are found through an environment variable.
 */
#include "platform/ui/SkinManager.h"
#include "platform/core/FileFixtures.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>

namespace {

std::unique_ptr<QApplication> gApp;

// Qt's globals made after the application are gone by the time static
// destructors run, so the application goes first.
class TAppEnvironment : public ::testing::Environment {
 public:
  // Does nothing when no test has called App(), since the pointer is then still empty.
  void TearDown() override { gApp.reset(); }
};
// gtest owns the environment.
[[maybe_unused]] const auto* gAppEnvironment = ::testing::AddGlobalTestEnvironment(new TAppEnvironment);

void App() {
  // QApplication keeps references to argc and argv for its whole life, so all three are static and
  // outlive this call.
  static int argc = 1;
  static char name[] = "test_skin";
  static char* argv[] = {name, nullptr};
  // Qt allows one application object at a time, so later calls keep the first.
  if (!gApp) gApp = std::make_unique<QApplication>(argc, argv);
}

// With the variable unset this is empty, the data path becomes "/data", and the shipped-list test
// looks there.
QString SourceDir() { return QString::fromLocal8Bit(qgetenv("VV_SOURCE_DIR")); }

// Must parse in spite of the lower-case key, the unknown role and the bad colour, which sits in a
// section that is not a colour group. Text appears twice to show that a group section overrides
// [Colors] for that group alone.
const QByteArray kPlainSkin =
    "; a test skin\n"
    "[Skin]\nFormat=1\nTitle=Plain\n"
    "[Colors]\nwindow=#102030\nText=#ff0000\nUnknownRole=#000000\n"
    "[Disabled]\nText=#808080\n"
    "[Somewhere]\nWindow=not a colour\n";

}  // namespace

TEST(SkinColor, AdjustmentsTable) {
  struct Case {
    QColor In;
    int Hue, Sat, Bright;
    QColor Out;
  };
  // Hue is in degrees: red is 0, so -120 wraps to 240, which is blue. Red without saturation gives
  // 128 and not 255 because HSL lightness is kept: (255 + 0) / 2, rounded up.
  const Case cases[] = {
      {QColor(255, 0, 0), 0, 0, 0, QColor(255, 0, 0)},
      {QColor(255, 0, 0), 120, 0, 0, QColor(0, 255, 0)},
      {QColor(255, 0, 0), -120, 0, 0, QColor(0, 0, 255)},
      {QColor(255, 0, 0), 480, 0, 0, QColor(0, 255, 0)},       // taken modulo 360
      {QColor(255, 0, 0), 0, -100, 0, QColor(128, 128, 128)},  // no saturation left
      {QColor(255, 0, 0), 0, 0, -100, QColor(0, 0, 0)},
      {QColor(255, 0, 0), 0, 0, 100, QColor(255, 255, 255)},
      {QColor(100, 100, 100), 200, 50, 0, QColor(100, 100, 100)},  // grey has no hue to turn
      {QColor(0, 0, 0), 0, 0, 1000, QColor(255, 255, 255)},       // clamped to 100
  };
  for (const Case& c : cases) {
    const QColor out = AdjustSkinColor(c.In, c.Hue, c.Sat, c.Bright);
    // Compared as rgba() because QColor's own == also tells colour models apart, so an HSL result
    // could differ from an equal RGB colour.
    EXPECT_EQ(out.rgba(), c.Out.rgba()) << c.In.name().toStdString() << " h" << c.Hue << " s" << c.Sat << " b" << c.Bright;
  }
  // Brightness -40 (the lowest the player offers) darkens, 15 lightens; alpha stays.
  const QColor base(60, 120, 180, 77);
  EXPECT_LT(AdjustSkinColor(base, 0, 0, -40).lightness(), base.lightness());
  EXPECT_GT(AdjustSkinColor(base, 0, 0, 15).lightness(), base.lightness());
  EXPECT_EQ(AdjustSkinColor(base, 33, -20, 10).alpha(), 77);
}

TEST(SkinFile, ParsesRolesGroupsAndRejectsBadFiles) {
  const auto skin = TSkinManager::ParseSkin(kPlainSkin);
  ASSERT_TRUE(skin);
  EXPECT_EQ(skin->Title, "Plain");
  EXPECT_EQ(skin->Palette.color(QPalette::Active, QPalette::Window), QColor("#102030"));  // key case ignored
  // [Colors] fills the groups that have no section of their own, so Inactive gets the red.
  EXPECT_EQ(skin->Palette.color(QPalette::Inactive, QPalette::Text), QColor("#ff0000"));
  EXPECT_EQ(skin->Palette.color(QPalette::Disabled, QPalette::Text), QColor("#808080"));

  // One bad entry in a known section rejects the whole file, also when [Colors] itself is
  // complete, as in the [Active] case.
  const QByteArray bad[] = {
      "[Colors]\nWindow=#102030\n",                             // no format line
      "[Skin]\nFormat=2\n[Colors]\nWindow=#102030\n",           // a format we do not know
      "[Skin]\nFormat=1\n[Colors]\nText=#102030\n",             // no window colour
      "[Skin]\nFormat=1\n[Colors]\nWindow=#102030\nText=#12\n",  // a colour that does not parse
      "[Skin]\nFormat=1\n[Colors]\nWindow=#102030\n[Active]\nBase=blau\n",
      "",
  };
  for (const QByteArray& b : bad) EXPECT_FALSE(TSkinManager::ParseSkin(b)) << b.toStdString();
}

TEST(SkinFile, ShippedListNamesEveryShippedSkin) {
  const QString data = SourceDir() + "/data";
  QFile f(data + "/skins.txt");
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  QStringList lines = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
  ASSERT_GE(lines.size(), 3);
  EXPECT_FALSE(lines[0].contains('.')) << "line 0 stands for no skin";
  lines.removeFirst();
  QStringList files = QDir(data + "/skins").entryList({"*.asz"}, QDir::Files, QDir::Name);
  // Only a copy is sorted, as the list may have an order of its own. The comparison fails for a
  // listed file that is absent, a shipped one that is not listed, and a name listed twice.
  QStringList listed = lines;
  listed.sort();
  EXPECT_EQ(listed, files);
  for (const QString& name : lines) {
    const auto skin = TSkinManager::LoadSkinFile(data + "/skins/" + name);
    ASSERT_TRUE(skin) << name.toStdString();
    EXPECT_FALSE(skin->Title.isEmpty());
  }
  // Internal skins need no folder: this manager is given none, and it is active without being told
  // so.
  for (const QString& name : TSkinManager::InternalSkinNames()) {
    TSkinManager m;
    m.SetSkinName(name);
    EXPECT_TRUE(m.SkinLoaded()) << name.toStdString();
  }
}

TEST(SkinManager, PaintsProvidedWindowsAndRestoresThem) {
  App();
  QTemporaryDir dir;
  WriteAll(dir.filePath("Plain.asz"), kPlainSkin);
  const QColor appWindow = QGuiApplication::palette().color(QPalette::Window);

  QWidget form;
  QPalette own = form.palette();
  // A colour of the form's own, so that the end of the test can tell a restored form palette from
  // one merely taken from the application.
  own.setColor(QPalette::Window, QColor(45, 48, 53));
  form.setPalette(own);
  TSkinManager manager(&form);
  // Switched off before a name is set, so that choosing the skin does not load it yet.
  manager.SetActive(false);
  TSkinProvider provider(&form, &manager);
  manager.SetSkinDirectory(dir.path());
  manager.SetSkinName("Plain.asz");
  EXPECT_FALSE(manager.SkinLoaded());

  manager.SetActive(true);
  ASSERT_TRUE(manager.SkinLoaded());
  EXPECT_EQ(form.palette().color(QPalette::Window), QColor("#102030"));
  EXPECT_EQ(QGuiApplication::palette().color(QPalette::Window), QColor("#102030"));  // dialogs too

  // Takes effect on the loaded skin without choosing it again: the red text has hue 0, and 0 + 180
  // is cyan.
  manager.SetHueOffset(180);
  EXPECT_EQ(form.palette().color(QPalette::Text).rgb(), QColor(0, 255, 255).rgb());
  EXPECT_EQ(manager.HueOffset(), 180);

  manager.SetActive(false);
  EXPECT_EQ(form.palette().color(QPalette::Window), QColor(45, 48, 53));
  EXPECT_EQ(QGuiApplication::palette().color(QPalette::Window), appWindow);
}

TEST(SkinManager, NameIsLookedUpOnlyInsideTheSkinsFolder) {
  App();
  QTemporaryDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkpath("skins/sub"));
  const QString skins = dir.filePath("skins");
  // Every regular file here holds the same valid skin, so a refusal can only come from the name or
  // place.
  WriteAll(dir.filePath("Outside.asz"), kPlainSkin);
  WriteAll(skins + "/sub/Deep.asz", kPlainSkin);
  WriteAll(skins + "/Inside.asz", kPlainSkin);
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here.
  ASSERT_EQ(::mkfifo(QFile::encodeName(skins + "/Fifo.asz").constData(), 0600), 0);

  TSkinManager manager;
  manager.SetSkinDirectory(skins);
  // The order matters: the first name loads, so the false results after it also show that a failed
  // lookup leaves no earlier skin loaded. The last one shows that a good name still works after
  // the failures.
  const struct {
    QString Name;
    bool Loaded;
  } cases[] = {
      {"Inside.asz", true},
      {"../Outside.asz", false},
      {dir.filePath("Outside.asz"), false},
      {"sub/Deep.asz", false},
      {"sub\\Deep.asz", false},
      {"..", false},
      {"Missing.asz", false},
      {"Fifo.asz", false},  // must not block either
      {"Nothing (internal)", false},
      {"Zest (internal)", true},
  };
  for (const auto& c : cases) {
    QElapsedTimer t;
    t.start();
    manager.SetSkinName(c.Name);
    EXPECT_EQ(manager.SkinLoaded(), c.Loaded) << c.Name.toStdString();
    EXPECT_LT(t.elapsed(), 10000);  // a FIFO would block for good
  }
}

TEST(SkinManager, UpdatesBetweenBeginAndEndApplyOnce) {
  App();
  TSkinManager manager;
  manager.SetSkinName("Zest (internal)");
  // Made after the skin is chosen, so a signal from that first load is not counted.
  QSignalSpy changed(&manager, &TSkinManager::SkinChanged);
  manager.BeginUpdate();
  manager.SetHueOffset(40);
  manager.SetSaturation(-30);
  manager.SetBrightness(10);
  // Off and on again inside the bracket must neither signal nor leave the skin unloaded.
  manager.SetActive(false);
  manager.SetActive(true);
  EXPECT_EQ(changed.count(), 0);
  manager.EndUpdate();
  EXPECT_EQ(changed.count(), 1);
  EXPECT_TRUE(manager.SkinLoaded());
  // An unadjusted manager supplies the base colour. The expected value applies 40, -30 and 10 to
  // it in a single call, so adjustments that piled up on already adjusted colours could show as a
  // difference.
  TSkinManager plain;
  plain.SetSkinName("Zest (internal)");
  EXPECT_EQ(manager.CurrentPalette().color(QPalette::Window).rgb(),
            AdjustSkinColor(plain.CurrentPalette().color(QPalette::Window), 40, -30, 10).rgb());
}
