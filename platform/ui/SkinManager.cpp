#include "platform/ui/SkinManager.h"

#include "platform/ui/IniFiles.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMetaEnum>
#include <QStyle>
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

double MinContrast(const QColor& colour, const QList<QColor>& backgrounds) {
  double least = 21.0;
  for (const QColor& b : backgrounds) least = std::min(least, ContrastRatio(colour, b));
  return least;
}

// What Fusion makes of a button colour before it paints a face: dark faces
// are lightened by up to 30 % and lose a quarter of their saturation.
QColor FusionFace(const QColor& button) {
  QColor face = button.toRgb();
  face = face.lighter(100 + std::max(1, (180 - qGray(face.rgb())) / 6));
  face.setHsv(face.hsvHue(), int(face.hsvSaturation() * 0.75), face.value());
  return face;
}

QColor Merged(const QColor& a, const QColor& b, int percentOfA) {
  const auto mix = [&](int x, int y) { return (x * percentOfA + y * (100 - percentOfA)) / 100; };
  return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()));
}

// The colours the style really paints for a surface role: button faces,
// combo boxes, headers and tabs are gradients around the face colour (the
// default button's tinted by the selection colour); menus are a little
// lighter than the base, and the track list draws every other row with a
// fifth less lightness.
QList<QColor> Shades(QPalette::ColorRole surface, const QColor& colour, const QColor& highlight) {
  if (surface == QPalette::Button) {
    const QColor face = FusionFace(colour);
    QColor outline = highlight.darker(125);
    if (outline.value() > 160) outline.setHsl(outline.hslHue(), outline.hslSaturation(), 160);
    const QColor tinted = Merged(face, outline.lighter(130), 90);
    return {colour, face.darker(110), face.lighter(124), tinted.darker(110), tinted.lighter(124)};
  }
  if (surface == QPalette::Base || surface == QPalette::AlternateBase) {
    QColor odd = colour.toHsl();
    if (odd.lightnessF() > 0.375f) odd.setHslF(odd.hslHueF(), odd.hslSaturationF(), odd.lightnessF() * 0.8f);
    return {colour, colour.lighter(108), odd.toRgb()};
  }
  return {colour};
}

// Rounding of the painted gradients must not take a pair below the limit.
constexpr double kMargin = 0.1;

QColor WithLightness(const QColor& colour, float lightness) {
  float h = 0, s = 0, l = 0, a = 0;
  colour.toHsl().getHslF(&h, &s, &l, &a);
  return QColor::fromHslF(h, s, std::clamp(lightness, 0.0f, 1.0f), a).toRgb();
}

// Whether light text stands out better than dark text on these colours.
bool WantsLightText(const QList<QColor>& backgrounds) {
  return MinContrast(Qt::white, backgrounds) >= MinContrast(Qt::black, backgrounds);
}

// Moves colour along its lightness, towards white or black, until it stands
// out from every background by target.
QColor AwayFrom(const QColor& colour, const QList<QColor>& backgrounds, bool lighter, double target) {
  if (MinContrast(colour, backgrounds) >= target) return colour;
  float l = colour.toHsl().lightnessF();
  for (int step = 0; step < 100; ++step) {
    l = lighter ? std::min(1.0f, l + 0.01f) : std::max(0.0f, l - 0.01f);
    const QColor moved = WithLightness(colour, l);
    if (MinContrast(moved, backgrounds) >= target) return moved;
  }
  return lighter ? QColor(Qt::white) : QColor(Qt::black);
}

bool IsLight(const QColor& colour) { return ContrastRatio(colour, Qt::black) > ContrastRatio(colour, Qt::white); }

// Moves a surface along its lightness until the texts drawn on it stand out
// from every shade the style paints of it: those of its texts that are on
// the wanted side (light or dark) as they are, else white or black.
QColor SurfaceFor(QPalette::ColorRole role, const QColor& colour, const QColor& highlight, bool lightText,
                  const QList<QColor>& texts, double target) {
  QList<QColor> wanted;
  for (const QColor& t : texts)
    if (IsLight(t) == lightText) wanted << t;
  if (wanted.isEmpty()) wanted << (lightText ? QColor(Qt::white) : QColor(Qt::black));
  const auto fits = [&](const QColor& surface) {
    const QList<QColor> shades = Shades(role, surface, highlight);
    for (const QColor& t : wanted)
      if (MinContrast(t, shades) < target) return false;
    return true;
  };
  float l = colour.toHsl().lightnessF();
  QColor moved = colour;
  for (int step = 0; step < 100 && !fits(moved); ++step) {
    l = lightText ? std::max(0.0f, l - 0.01f) : std::min(1.0f, l + 0.01f);
    moved = WithLightness(colour, l);
  }
  return moved;
}

void MakeReadable(QPalette& p, QPalette::ColorGroup g, double target) {
  // The selection keeps its text colour and gets a deeper background; it tints
  // the default button, so it comes first.
  const QList<QColor> selected = {p.color(g, QPalette::HighlightedText)};
  const QColor highlight = AwayFrom(p.color(g, QPalette::Highlight), selected, WantsLightText(selected), target);
  if (highlight != p.color(g, QPalette::Highlight)) p.setColor(g, QPalette::Highlight, highlight);
  const auto shades = [&](std::initializer_list<QPalette::ColorRole> surfaces) {
    QList<QColor> all;
    for (QPalette::ColorRole r : surfaces) all += Shades(r, p.color(g, r), p.color(g, QPalette::Highlight));
    return all;
  };
  const auto setSurface = [&](QPalette::ColorRole role, bool lightText,
                              std::initializer_list<QPalette::ColorRole> textRoles) {
    QList<QColor> texts;
    for (QPalette::ColorRole t : textRoles) texts << p.color(g, t);
    const QColor moved = SurfaceFor(role, p.color(g, role), p.color(g, QPalette::Highlight), lightText, texts, target);
    if (moved != p.color(g, role)) p.setColor(g, role, moved);
  };
  // Window and button texts are each drawn on both (tab labels on button
  // faces, menu bar and flat buttons on the window): the button faces take
  // the window's side, light or dark.
  const bool lightOnWindow = WantsLightText(shades({QPalette::Window}));
  setSurface(QPalette::Window, lightOnWindow, {});
  setSurface(QPalette::Button, lightOnWindow, {QPalette::WindowText, QPalette::ButtonText});
  const bool lightOnBase = WantsLightText(shades({QPalette::Base}));
  setSurface(QPalette::Base, lightOnBase, {});
  setSurface(QPalette::AlternateBase, lightOnBase, {QPalette::Text});

  const auto fix = [&](QPalette::ColorRole text, std::initializer_list<QPalette::ColorRole> surfaces) {
    const QList<QColor> backgrounds = shades(surfaces);
    const QColor moved = AwayFrom(p.color(g, text), backgrounds, WantsLightText(backgrounds), target);
    if (moved != p.color(g, text)) p.setColor(g, text, moved);
  };
  fix(QPalette::Text, {QPalette::Base, QPalette::AlternateBase});
  fix(QPalette::PlaceholderText, {QPalette::Base});
  fix(QPalette::WindowText, {QPalette::Window, QPalette::Button});
  fix(QPalette::ButtonText, {QPalette::Button, QPalette::Window});
  fix(QPalette::ToolTipText, {QPalette::ToolTipBase});
  fix(QPalette::Link, {QPalette::Window});
  fix(QPalette::LinkVisited, {QPalette::Window});
}

}  // namespace

double ContrastRatio(const QColor& a, const QColor& b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QPalette ReadablePalette(const QPalette& palette) {
  QPalette result = palette;
  MakeReadable(result, QPalette::Active, MinTextContrast + kMargin);
  MakeReadable(result, QPalette::Inactive, MinTextContrast + kMargin);
  // Disabled text may be dimmer: it says the control cannot be used.
  MakeReadable(result, QPalette::Disabled, MinDisabledTextContrast + kMargin);
  return result;
}

// --- TSkinManager ------------------------------------------------------------

TSkinManager::TSkinManager(QObject* parent) : QObject(parent) {
  // The readable palettes are worked out for the shades Fusion paints.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) &&
      QApplication::style()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0)
    QApplication::setStyle(QStringLiteral("Fusion"));
}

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
