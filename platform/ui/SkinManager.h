#pragma once
// Skins: a palette read from a ".asz" file in the skins folder (or one of the
// skins built in), tinted by a hue offset, a saturation and a brightness, and
// applied to the application and to every window that has a skin provider.
//
// A ".asz" file is INI text in UTF-8:
//   [Skin]      Format=1 (required), Title=shown name (optional)
//   [Colors]    <role>=#rrggbb for every colour group; roles are QPalette's
//               names (Window, WindowText, Base, Text, Button, Highlight, ...)
//   [Active], [Inactive], [Disabled]
//               the same keys for one colour group only
// ';' starts a comment line.  Unknown sections and keys are ignored; a colour
// that does not parse makes the whole file unusable.

#include <QList>
#include <QObject>
#include <QPalette>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>

class TSkinProvider;

struct TSkinData {
  QString Title;
  QPalette Palette;  // before the colour adjustments
};

// Hue in degrees (any value, taken modulo 360); saturation and brightness in
// percent, -100 to 100 (beyond that they are clamped): positive values move
// towards full saturation / white, negative ones towards grey / black.
QColor AdjustSkinColor(const QColor& color, int hueOffset, int saturation, int brightness);
QPalette AdjustSkinPalette(const QPalette& palette, int hueOffset, int saturation, int brightness);

// The contrast of two colours as the accessibility guidelines define it
// (1 to 21, from their relative luminances).
double ContrastRatio(const QColor& a, const QColor& b);
// Text must stand out from its background by at least this much; disabled
// text by the second.
constexpr double MinTextContrast = 4.5;
constexpr double MinDisabledTextContrast = 3.0;
// The palette with every text colour moved far enough from every colour the
// style paints behind it (button faces with their gradients, tabs, headers,
// menus, lists, the selection) to reach MinTextContrast, or
// MinDisabledTextContrast in the disabled group.  Where no text colour
// could, the surface itself is made lighter or darker.  Colours that already
// do are kept.  The shades are those of the Fusion style, which the manager
// sets for the application.
QPalette ReadablePalette(const QPalette& palette);

class TSkinManager : public QObject {
  Q_OBJECT
 public:
  static constexpr qint64 MaxSkinFileSize = 64 * 1024;

  explicit TSkinManager(QObject* parent = nullptr);
  ~TSkinManager() override;

  bool Active() const { return FActive; }
  void SetActive(bool value);
  QString SkinName() const { return FSkinName; }
  // A file name inside SkinDirectory, or a built-in name ending in
  // " (internal)"; anything that looks like a path finds no skin.
  void SetSkinName(const QString& value);
  QString SkinDirectory() const { return FSkinDirectory; }
  void SetSkinDirectory(const QString& value);
  int HueOffset() const { return FHueOffset; }
  void SetHueOffset(int value);
  int Saturation() const { return FSaturation; }
  void SetSaturation(int value);
  int Brightness() const { return FBrightness; }
  void SetBrightness(int value);

  // Changes between the two are applied once, at EndUpdate.
  void BeginUpdate();
  void EndUpdate();

  // True while a skin is shown: active and the named skin was found.
  bool SkinLoaded() const { return FActive && FSkin.has_value(); }
  // The palette in use: the adjusted skin palette while a skin is shown.
  QPalette CurrentPalette() const;

  static QStringList InternalSkinNames();
  static bool IsInternalSkinName(const QString& name);
  // Reads one ".asz" text; nothing when it is not a usable skin.
  static std::optional<TSkinData> ParseSkin(const QByteArray& text);
  // Reads a skin file: a regular file of at most MaxSkinFileSize bytes.
  static std::optional<TSkinData> LoadSkinFile(const QString& fileName);
  // Whether name may be looked up in the skins folder: no folder parts.
  static bool IsPlainSkinName(const QString& name);

 signals:
  void SkinChanged();

 private:
  friend class TSkinProvider;
  void AddProvider(TSkinProvider* provider);
  void RemoveProvider(TSkinProvider* provider);
  void Changed(bool reload);
  void Apply();
  std::optional<TSkinData> FindSkin() const;

  bool FActive = true;
  QString FSkinName;
  QString FSkinDirectory;
  int FHueOffset = 0;
  int FSaturation = 0;
  int FBrightness = 0;
  int FUpdateCount = 0;
  bool FPending = false;
  bool FPendingReload = false;
  std::optional<TSkinData> FSkin;
  QList<TSkinProvider*> FProviders;
  std::optional<QPalette> FAppPalette;  // the application's own, while skinned
};

// Put on a window so that the manager paints it: it keeps the window's own
// palette for the times when no skin is shown.
class TSkinProvider : public QObject {
  Q_OBJECT
 public:
  TSkinProvider(QWidget* form, TSkinManager* manager);
  ~TSkinProvider() override;

  QWidget* Form() const { return FForm; }
  // The window's palette without a skin (taken when the provider is made).
  const QPalette& OwnPalette() const { return FOwnPalette; }
  void SetOwnPalette(const QPalette& palette);

 private:
  friend class TSkinManager;
  void Apply(const QPalette* skin);

  QPointer<QWidget> FForm;
  QPointer<TSkinManager> FManager;
  QPalette FOwnPalette;
};
