#include "platform/ui/SkinManager.h"

#include "platform/ui/IniFiles.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMetaEnum>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <sys/stat.h>

namespace {

const QString kInternalSuffix = QStringLiteral(" (internal)");

// The built-in skins, in the same format as the files.
struct TInternalSkin {
  const char* Name;
  const char* Text;
};

const TInternalSkin kInternalSkins[] = {
    {"Zest (internal)",
     "[Skin]\nFormat=1\nTitle=Zest\n"
     "[Colors]\n"
     "Window=#f3efe4\nWindowText=#2e2a24\nBase=#fffdf7\nAlternateBase=#f7f1e0\n"
     "Text=#2e2a24\nButton=#f6d77a\nButtonText=#2e2a24\nBrightText=#ffffff\n"
     "Highlight=#e9822a\nHighlightedText=#ffffff\nLink=#b5531a\nLinkVisited=#8a3f16\n"
     "ToolTipBase=#fff6d6\nToolTipText=#2e2a24\nPlaceholderText=#9a9284\n"
     "[Disabled]\nWindowText=#a39c8e\nText=#a39c8e\nButtonText=#a39c8e\n"},
};

int Clamp100(int v) { return std::clamp(v, -100, 100); }

// Moves a 0..1 channel towards 1 (percent > 0) or towards 0 (percent < 0).
float Shift(float channel, int percent) {
  const float p = Clamp100(percent) / 100.0f;
  return p >= 0 ? channel + (1.0f - channel) * p : channel * (1.0f + p);
}

std::optional<QPalette::ColorRole> RoleByName(const QString& name) {
  const QMetaEnum roles = QMetaEnum::fromType<QPalette::ColorRole>();
  for (int i = 0; i < roles.keyCount(); ++i) {
    if (name.compare(QLatin1String(roles.key(i)), Qt::CaseInsensitive) != 0) continue;
    const int v = roles.value(i);
    if (v < 0 || v >= QPalette::NColorRoles || v == QPalette::NoRole) return std::nullopt;
    return static_cast<QPalette::ColorRole>(v);
  }
  return std::nullopt;
}

QStringList SkinLines(const QByteArray& bytes) {
  QString text = QString::fromUtf8(bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes);
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  return text.split(u'\n');
}

// Sets the colours of one section; false when a colour does not parse.
bool ApplySection(const TMemIniFile& ini, const QString& section, QPalette& palette,
                  std::initializer_list<QPalette::ColorGroup> groups) {
  for (const QString& key : ini.ReadSection(section)) {
    const auto role = RoleByName(key);
    if (!role) continue;
    const QColor color = QColor::fromString(ini.ReadString(section, key, QString()));
    if (!color.isValid()) return false;
    for (QPalette::ColorGroup g : groups) palette.setColor(g, *role, color);
  }
  return true;
}

// Qt hands a new application palette to the widgets only once its event
// loop runs; the skin of start-up comes before that.
void RepaletteWidgets() {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  for (QWidget* w : QApplication::allWidgets()) {
    QEvent changed(QEvent::ApplicationPaletteChange);
    QCoreApplication::sendEvent(w, &changed);
  }
}

}  // namespace

QColor AdjustSkinColor(const QColor& color, int hueOffset, int saturation, int brightness) {
  if (hueOffset % 360 == 0 && saturation == 0 && brightness == 0) return color;
  float h = 0, s = 0, l = 0, a = 0;
  color.toHsl().getHslF(&h, &s, &l, &a);
  if (h >= 0) {  // grey has no hue to turn and no saturation to change
    h = std::fmod(h + (hueOffset % 360) / 360.0f + 1.0f, 1.0f);
    s = Shift(s, saturation);
  }
  l = Shift(l, brightness);
  return QColor::fromHslF(h, s, l, a).toRgb();
}

QPalette AdjustSkinPalette(const QPalette& palette, int hueOffset, int saturation, int brightness) {
  QPalette result = palette;
  if (hueOffset % 360 == 0 && saturation == 0 && brightness == 0) return result;
  for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    for (int r = 0; r < QPalette::NColorRoles; ++r) {
      if (r == QPalette::NoRole) continue;
      const auto role = static_cast<QPalette::ColorRole>(r);
      result.setColor(g, role, AdjustSkinColor(palette.color(g, role), hueOffset, saturation, brightness));
    }
  }
  return result;
}

namespace {

double Linear(double channel) {
  return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double Luminance(const QColor& c) {
  const QColor rgb = c.toRgb();
  return 0.2126 * Linear(rgb.redF()) + 0.7152 * Linear(rgb.greenF()) + 0.0722 * Linear(rgb.blueF());
}

// Moves colour along its lightness, towards white or black (whichever
// leaves fixed further behind), until it stands out from fixed.
QColor AwayFrom(const QColor& colour, const QColor& fixed) {
  if (ContrastRatio(colour, fixed) >= MinTextContrast) return colour;
  const bool lighter = ContrastRatio(Qt::white, fixed) >= ContrastRatio(Qt::black, fixed);
  float h = 0, s = 0, l = 0, a = 0;
  colour.toHsl().getHslF(&h, &s, &l, &a);
  for (int step = 0; step < 100; ++step) {
    l = lighter ? std::min(1.0f, l + 0.01f) : std::max(0.0f, l - 0.01f);
    const QColor moved = QColor::fromHslF(h, s, l, a).toRgb();
    if (ContrastRatio(moved, fixed) >= MinTextContrast) return moved;
  }
  return lighter ? QColor(Qt::white) : QColor(Qt::black);
}

}  // namespace

double ContrastRatio(const QColor& a, const QColor& b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QPalette ReadablePalette(const QPalette& palette) {
  QPalette result = palette;
  // Disabled text may be dim: it says the control cannot be used.
  for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
    const auto fix = [&](QPalette::ColorRole background, QPalette::ColorRole text) {
      const QColor moved = AwayFrom(result.color(g, text), result.color(g, background));
      if (moved != result.color(g, text)) result.setColor(g, text, moved);
    };
    fix(QPalette::Base, QPalette::Text);
    fix(QPalette::AlternateBase, QPalette::Text);
    fix(QPalette::Window, QPalette::WindowText);
    fix(QPalette::Button, QPalette::ButtonText);
    fix(QPalette::ToolTipBase, QPalette::ToolTipText);
    fix(QPalette::Window, QPalette::Link);
    // The selection keeps its text colour and gets a deeper background.
    const QColor selection = AwayFrom(result.color(g, QPalette::Highlight), result.color(g, QPalette::HighlightedText));
    if (selection != result.color(g, QPalette::Highlight)) result.setColor(g, QPalette::Highlight, selection);
  }
  return result;
}

// --- TSkinManager ------------------------------------------------------------

TSkinManager::TSkinManager(QObject* parent) : QObject(parent) {}

TSkinManager::~TSkinManager() {
  for (TSkinProvider* p : FProviders) p->FManager = nullptr;
  if (FAppPalette && qGuiApp) QGuiApplication::setPalette(*FAppPalette);
}

void TSkinManager::SetActive(bool value) {
  if (FActive == value) return;
  FActive = value;
  Changed(true);
}

void TSkinManager::SetSkinName(const QString& value) {
  FSkinName = value;
  Changed(true);
}

void TSkinManager::SetSkinDirectory(const QString& value) {
  FSkinDirectory = value;
  Changed(true);
}

void TSkinManager::SetHueOffset(int value) {
  FHueOffset = value;
  Changed(false);
}

void TSkinManager::SetSaturation(int value) {
  FSaturation = value;
  Changed(false);
}

void TSkinManager::SetBrightness(int value) {
  FBrightness = value;
  Changed(false);
}

void TSkinManager::BeginUpdate() { ++FUpdateCount; }

void TSkinManager::EndUpdate() {
  if (FUpdateCount == 0) return;
  if (--FUpdateCount > 0 || !FPending) return;
  const bool reload = FPendingReload;
  FPending = FPendingReload = false;
  Changed(reload);
}

void TSkinManager::Changed(bool reload) {
  if (FUpdateCount > 0) {
    FPending = true;
    FPendingReload = FPendingReload || reload;
    return;
  }
  if (reload) FSkin = FActive ? FindSkin() : std::nullopt;
  Apply();
}

QPalette TSkinManager::CurrentPalette() const {
  if (SkinLoaded()) return ReadablePalette(AdjustSkinPalette(FSkin->Palette, FHueOffset, FSaturation, FBrightness));
  return ReadablePalette(FAppPalette ? *FAppPalette : (qGuiApp ? QGuiApplication::palette() : QPalette()));
}

void TSkinManager::Apply() {
  if (SkinLoaded()) {
    const QPalette skin = CurrentPalette();
    if (qGuiApp) {
      if (!FAppPalette) FAppPalette = QGuiApplication::palette();
      QGuiApplication::setPalette(skin);
    }
    for (TSkinProvider* p : FProviders) p->Apply(&skin);
  } else {
    // Without a skin the application's own colours, made readable too.
    if (qGuiApp) {
      if (!FAppPalette) FAppPalette = QGuiApplication::palette();
      QGuiApplication::setPalette(CurrentPalette());
    }
    for (TSkinProvider* p : FProviders) p->Apply(nullptr);
  }
  RepaletteWidgets();
  emit SkinChanged();
}

std::optional<TSkinData> TSkinManager::FindSkin() const {
  if (IsInternalSkinName(FSkinName)) {
    for (const TInternalSkin& s : kInternalSkins)
      if (FSkinName == QLatin1String(s.Name)) return ParseSkin(QByteArray(s.Text));
    return std::nullopt;
  }
  if (FSkinDirectory.isEmpty() || !IsPlainSkinName(FSkinName)) return std::nullopt;
  return LoadSkinFile(QDir(FSkinDirectory).filePath(FSkinName));
}

QStringList TSkinManager::InternalSkinNames() {
  QStringList names;
  for (const TInternalSkin& s : kInternalSkins) names << QLatin1String(s.Name);
  return names;
}

bool TSkinManager::IsInternalSkinName(const QString& name) { return name.endsWith(kInternalSuffix); }

bool TSkinManager::IsPlainSkinName(const QString& name) {
  return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(u'\\') &&
         !name.contains(QChar(0));
}

std::optional<TSkinData> TSkinManager::ParseSkin(const QByteArray& text) {
  TMemIniFile ini;
  ini.SetStrings(SkinLines(text));
  const QString colors = QStringLiteral("Colors");
  if (ini.ReadString(QStringLiteral("Skin"), QStringLiteral("Format"), QString()) != u"1") return std::nullopt;
  const QColor window = QColor::fromString(ini.ReadString(colors, QStringLiteral("Window"), QString()));
  if (!window.isValid()) return std::nullopt;
  QColor button = QColor::fromString(ini.ReadString(colors, QStringLiteral("Button"), QString()));
  if (!button.isValid()) button = window;

  TSkinData data;
  data.Title = ini.ReadString(QStringLiteral("Skin"), QStringLiteral("Title"), QString());
  // The two-colour constructor derives the shades (light, dark, mid, ...).
  data.Palette = QPalette(button, window);
  if (!ApplySection(ini, colors, data.Palette, {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) ||
      !ApplySection(ini, QStringLiteral("Active"), data.Palette, {QPalette::Active}) ||
      !ApplySection(ini, QStringLiteral("Inactive"), data.Palette, {QPalette::Inactive}) ||
      !ApplySection(ini, QStringLiteral("Disabled"), data.Palette, {QPalette::Disabled}))
    return std::nullopt;
  return data;
}

std::optional<TSkinData> TSkinManager::LoadSkinFile(const QString& fileName) {
  // Only a regular file: a FIFO in the folder must not block the window.
  struct stat st {};
  if (::stat(QFile::encodeName(fileName).constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > MaxSkinFileSize)
    return std::nullopt;
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  return ParseSkin(file.read(MaxSkinFileSize));
}

void TSkinManager::AddProvider(TSkinProvider* provider) {
  FProviders.append(provider);
  if (SkinLoaded()) {
    const QPalette skin = CurrentPalette();
    provider->Apply(&skin);
  }
}

void TSkinManager::RemoveProvider(TSkinProvider* provider) { FProviders.removeAll(provider); }

// --- TSkinProvider -----------------------------------------------------------

TSkinProvider::TSkinProvider(QWidget* form, TSkinManager* manager)
    : QObject(form), FForm(form), FManager(manager), FOwnPalette(form->palette()) {
  if (FManager) FManager->AddProvider(this);
}

TSkinProvider::~TSkinProvider() {
  if (FManager) FManager->RemoveProvider(this);
}

void TSkinProvider::SetOwnPalette(const QPalette& palette) {
  FOwnPalette = palette;
  if (!FManager || !FManager->SkinLoaded()) Apply(nullptr);
}

void TSkinProvider::Apply(const QPalette* skin) {
  if (FForm) FForm->setPalette(skin ? *skin : ReadablePalette(FOwnPalette));
}
