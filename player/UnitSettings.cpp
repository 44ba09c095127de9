/*
 * Builds and runs the settings dialog: it reads the stored options into the widgets, passes
 * changes to the features as they happen, and writes everything back when the dialog is closed.
 * The constructor builds the widgets, fills the skin list and then loads the settings, and each of
 * these steps needs the one before it. While the dialog is open, a changed widget reaches the rest
 * of the player through the host, either in the shared options object or by a direct call for the
 * skin and the buffer. The last.fm account has its own file and is written only by its Save
 * button. The update check runs asynchronously, and its pending reply doubles as the "busy" flag.
 * Without a host nothing is passed on, and profile paths are empty.
 */
#include "player/UnitSettings.h"

#include "player/UnitLogLines.h"
#include "player/UnitPlayerOptions.h"
#include "player/UnitPlaylistFiles.h"
#include "player/UtilFuncs.h"
#include "player/UnitWindowHosts.h"
#include "player/globals.h"
#include "platform/core/TextUtils.h"
#include "platform/ui/IniFiles.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/SkinManager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeView>
#include <QVBoxLayout>
#include <set>
#include <sys/stat.h>

TSettingsForm* SettingsForm = nullptr;

using namespace SettingsKeys;

namespace {

// The settings file stores positions in this list, not the texts, so reordering or inserting
// entries would change the meaning of stored values. The defaults are positions too: 0 ("Song -
// Album - Artist") for the window title and 2 ("Artist - Album - Song") for playlist items.
const QStringList kTitleLayouts = {
    QStringLiteral("Song - Album - Artist"), QStringLiteral("Album - Song - Artist"),
    QStringLiteral("Artist - Album - Song"), QStringLiteral("Song - Artist - Album"),
    QStringLiteral("Album - Artist - Song"), QStringLiteral("Artist - Song - Album")};

// The version the update check compares with (not the branding version).
constexpr int kNewestKnownVersion = 2;
// 1,048,576 bytes. It caps both the skin list read from disk and the answer read from the network.
constexpr qint64 kMaxListFileSize = 1 << 20;

// Returns the pointer it was given with its own type, so a widget can be made, named and stored in
// its member in one expression.
template <typename T>
T* Named(T* w, const char* name) {
  w->setObjectName(QLatin1String(name));
  return w;
}

QCheckBox* Check(QWidget* parent, const char* name, const char* caption) {
  return Named(new QCheckBox(QLatin1String(caption), parent), name);
}

QSlider* Bar(QWidget* parent, const char* name, int min, int max) {
  auto* bar = Named(new QSlider(Qt::Horizontal, parent), name);
  bar->setRange(min, max);
  return bar;
}

// A file that can't be opened gives an empty list, the same as an empty file. Anything beyond the
// cap is dropped, which can cut the last line short.
QStringList ReadListFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return DecodeLines(f.read(kMaxListFileSize));
}

// A stored list index outside the list counts as missing.
void SetListIndex(QComboBox* list, int32_t index, int32_t def) {
  // With six entries and a default of 2, a stored 7 or -1 selects entry 2, while a stored 5 is
  // kept.
  list->setCurrentIndex(index >= 0 && index < list->count() ? index : def);
}

// The line without its file extension (the last one only).
QString WithoutExtension(const QString& line) {
  // Only a dot after the last separator starts an extension: "blue.v2.asz" becomes "blue.v2", but
  // "a.b/blue" stays whole, as its dot (1) lies before the slash (3). With neither a dot nor a
  // separator both positions are -1, so the line is kept too.
  const qsizetype dot = line.lastIndexOf(u'.');
  const qsizetype sep = std::max(line.lastIndexOf(u'/'), line.lastIndexOf(u'\\'));
  return dot > sep ? line.left(dot) : line;
}

}  // namespace

// The result has 32 characters whatever the length of the password. They are all ASCII hex digits,
// so the Latin-1 conversion loses nothing.
QString HashLastFMPassword(const QString& password) {
  return QString::fromLatin1(QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Md5).toHex());
}

int ParseVersionAnswer(const QByteArray& body) {
  const QStringList lines = DecodeLines(body);
  int32_t version = 0;
  // Empty text, two or more lines, or a line that is no integer all fail here.
  if (lines.size() != 1 || !TryStrToInt(lines.first(), version)) return -1;
  // Negative numbers are folded into -1, so a caller needs to test only for a value below 0.
  return version < 0 ? -1 : version;
}

TSettingsForm::TSettingsForm(QWidget* parent, TSettingsHost* host) : QDialog(parent), FHost(host) {
  setObjectName(QStringLiteral("SettingsForm"));
  setWindowTitle(QStringLiteral("Settings"));
  // This must come first, as the lines below use the tab widget and the lists. The skins must also
  // be listed before the settings are loaded, because a stored skin index is checked against the
  // number of entries.
  BuildLayout();
  // A tab widget asks only for the width of its pages, which would hide the
  // last tabs behind scroll arrows: the window opens wide enough for all.
  const QMargins m = layout()->contentsMargins();
  // The width of all tabs side by side, plus the layout's margins, a frame on both sides and 16
  // pixels to spare.
  const int tabs = PageControl1->tabBar()->sizeHint().width() + m.left() + m.right() +
                   2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth) + 16;
  // The wider of the two wins, so pages that need more room than the tab row still get it.
  resize(std::max(sizeHint().width(), tabs), sizeHint().height());
  LoadSkinsList();
  LoadSettings();
}

TSettingsForm::~TSettingsForm() {
  // Aborting makes the reply emit finished at once, while this object is still whole.
  // UpdateCheckerDone then clears the pointer, schedules the reply's deletion and returns on the
  // error without showing a box.
  if (FUpdateReply) FUpdateReply->abort();
}

// Makes the pages in tab order and connects the signals only at the end. Filling a list or setting
// a number already emits change signals, and a handler such as PushOptions reads widgets from
// several pages, some of which would still be null.
void TSettingsForm::BuildLayout() {
  auto* root = new QVBoxLayout(this);
  PageControl1 = Named(new QTabWidget(this), "PageControl1");
  root->addWidget(PageControl1, 1);

  // Pages are made without a parent; addTab hands each one to the tab widget, which then owns it.
  auto* general = new QWidget;
  auto* g = new QFormLayout(general);
  CheckUpdateBtn = Check(general, "CheckUpdateBtn", "Check updates on start");
  Button2 = Named(new QPushButton(QStringLiteral("Check now"), general), "Button2");
  g->addRow(CheckUpdateBtn, Button2);
  WindowTitleList = Named(new QComboBox(general), "WindowTitleList");
  WindowTitleList->addItems(kTitleLayouts);
  g->addRow(QStringLiteral("Window title layout:"), WindowTitleList);
  PlaylistItemTextList = Named(new QComboBox(general), "PlaylistItemTextList");
  PlaylistItemTextList->addItems(kTitleLayouts);
  g->addRow(QStringLiteral("Playlist item text:"), PlaylistItemTextList);
  PageControl1->addTab(general, QStringLiteral("General"));

  auto* playback = new QWidget;
  auto* p = new QFormLayout(playback);
  PlayCursorBtn = Check(playback, "PlayCursorBtn", "Playback follows cursor");
  PlayJumpBtn = Check(playback, "PlayJumpBtn", "Jump to current file");
  p->addRow(PlayCursorBtn);
  p->addRow(PlayJumpBtn);
  BufferEdit = Named(new QSpinBox(playback), "BufferEdit");
  // The spin box clamps what it is given, so a stored 100 shows as 500 and a stored 9000 as 5000.
  BufferEdit->setRange(500, 5000);
  BufferEdit->setValue(1000);
  p->addRow(QStringLiteral("Buffer length in ms:"), BufferEdit);
  PageControl1->addTab(playback, QStringLiteral("Playback"));

  auto* cover = new QWidget;
  auto* c = new QFormLayout(cover);
  LoadArtBtn = Check(cover, "LoadArtBtn", "Load cover art when playback starts");
  c->addRow(LoadArtBtn);
  CoverArtList = Named(new QComboBox(cover), "CoverArtList");
  CoverArtList->addItems({QStringLiteral("External cover art first"), QStringLiteral("Internal cover art first")});
  c->addRow(CoverArtList);
  PageControl1->addTab(cover, QStringLiteral("Cover"));

  auto* lyric = new QWidget;
  auto* l = new QFormLayout(lyric);
  LyricBtn = Check(lyric, "LyricBtn", "Download lyrics");
  ShowDownloadedLyrics = Check(lyric, "ShowDownloadedLyrics", "Show downloaded lyrics");
  LogLyricFailBtn = Check(lyric, "LogLyricFailBtn", "Log if lyric downloader fails");
  for (QCheckBox* b : {LyricBtn, ShowDownloadedLyrics, LogLyricFailBtn}) l->addRow(b);
  PageControl1->addTab(lyric, QStringLiteral("Lyric"));

  auto* look = new QWidget;
  auto* k = new QFormLayout(look);
  SkinsList = Named(new QComboBox(look), "SkinsList");
  k->addRow(QStringLiteral("Skins:"), SkinsList);
  SkinColorsGroup = Named(new QGroupBox(QStringLiteral("Skin Colors"), look), "SkinColorsGroup");
  auto* colours = new QFormLayout(SkinColorsGroup);
  HueBar = Bar(SkinColorsGroup, "HueBar", 0, 360);
  SaturationBar = Bar(SkinColorsGroup, "SaturationBar", -100, 100);
  // The ranges of all three bars include 0, their starting value, which matches the "0" the labels
  // are made with.
  BrightnessBar = Bar(SkinColorsGroup, "BrightnessBar", -40, 15);
  HueLabel = Named(new QLabel(QStringLiteral("0"), SkinColorsGroup), "HueLabel");
  SaturationLabel = Named(new QLabel(QStringLiteral("0"), SkinColorsGroup), "SaturationLabel");
  BrightnessLabel = Named(new QLabel(QStringLiteral("0"), SkinColorsGroup), "BrightnessLabel");
  const struct {
    const char* caption;
    QSlider* bar;
    QLabel* label;
  } rows[] = {{"Hue (0-360):", HueBar, HueLabel},
              {"Saturation (-100 - 100):", SaturationBar, SaturationLabel},
              {"Brightness (-40 - 15):", BrightnessBar, BrightnessLabel}};
  // Each bar shares a row with its label, and the stretch of 1 gives the bar all the spare width.
  for (const auto& r : rows) {
    auto* line = new QHBoxLayout;
    line->addWidget(r.bar, 1);
    line->addWidget(r.label);
    colours->addRow(QLatin1String(r.caption), line);
  }
  k->addRow(SkinColorsGroup);
  PageControl1->addTab(look, QStringLiteral("Look"));

  auto* lastfm = new QWidget;
  auto* f = new QFormLayout(lastfm);
  LastFMEnableBtn = Check(lastfm, "LastFMEnableBtn", "Enable last.fm scrobbling");
  f->addRow(LastFMEnableBtn);
  LastFMUserEdit = Named(new QLineEdit(lastfm), "LastFMUserEdit");
  LastFMPassEdit = Named(new QLineEdit(lastfm), "LastFMPassEdit");
  LastFMPassEdit->setEchoMode(QLineEdit::Password);
  LastFMPassEdit->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));  // "*"
  f->addRow(QStringLiteral("User name:"), LastFMUserEdit);
  f->addRow(QStringLiteral("Password:"), LastFMPassEdit);
  LastFMSaveBtn = Named(new QPushButton(QStringLiteral("Save"), lastfm), "LastFMSaveBtn");
  f->addRow(LastFMSaveBtn);
  auto* note = new QLabel(
      QStringLiteral("Once you've entered your password, it won't be shown here. You can enter a new password here."),
      lastfm);
  note->setWordWrap(true);
  f->addRow(note);
  PageControl1->addTab(lastfm, QStringLiteral("Last.fm"));

  Button1 = Named(new QPushButton(QStringLiteral("OK"), this), "Button1");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(Button1);
  root->addLayout(buttons);

  // OK closes the window like the close box does, so it also goes through done() and saves.
  connect(Button1, &QPushButton::clicked, this, &QWidget::close);
  connect(Button2, &QPushButton::clicked, this, &TSettingsForm::Button2Click);
  connect(LastFMSaveBtn, &QPushButton::clicked, this, &TSettingsForm::LastFMSaveBtnClick);
  // clicked comes only from the user, not from setChecked, so LoadSettings has to call this
  // handler itself. The same box is also connected through toggled below, which passes its value
  // on.
  connect(LoadArtBtn, &QCheckBox::clicked, this, &TSettingsForm::LoadArtBtnClick);
  connect(SkinsList, &QComboBox::currentIndexChanged, this, &TSettingsForm::SkinsListChange);
  connect(HueBar, &QSlider::valueChanged, this, &TSettingsForm::HueBarChange);
  connect(SaturationBar, &QSlider::valueChanged, this, &TSettingsForm::SaturationBarChange);
  connect(BrightnessBar, &QSlider::valueChanged, this, &TSettingsForm::BrightnessBarChange);
  // This list is left out of the loops below because its handler calls PushOptions itself before
  // telling the host.
  connect(PlaylistItemTextList, &QComboBox::currentIndexChanged, this, &TSettingsForm::PlaylistItemTextListChange);
  connect(BufferEdit, &QSpinBox::valueChanged, this, &TSettingsForm::BufferEditChange);
  // The other options are read by their features as they change.
  for (QCheckBox* b : {CheckUpdateBtn, PlayCursorBtn, PlayJumpBtn, LoadArtBtn, LyricBtn, ShowDownloadedLyrics,
                       LogLyricFailBtn, LastFMEnableBtn})
    connect(b, &QCheckBox::toggled, this, &TSettingsForm::PushOptions);
  for (QComboBox* list : {WindowTitleList, CoverArtList})
    connect(list, &QComboBox::currentIndexChanged, this, &TSettingsForm::PushOptions);
}

// The empty result without a host is what SaveSettings tests for before it writes.
QString TSettingsForm::ProfileFile(const QString& name) const {
  return FHost ? FHost->Options().ProfileFile(name) : QString();
}

// The line order in "skins.txt" is the index order, and the index is what gets stored, so moving a
// line there changes which skin a stored setting selects. The first line stands for "no skin", as
// SkinsListChange treats index 0 that way.
void TSettingsForm::LoadSkinsList() {
  SkinsList->clear();
  for (const QString& line : ReadListFile(AddTrailingBackslash(ProgramFolder()) + QStringLiteral("skins.txt")))
    SkinsList->addItem(WithoutExtension(line));
}

// Runs from the constructor and again at each show, replacing what the widgets held with the
// stored values. Most widgets are set silently and their values passed on together afterwards; the
// three colour bars are moved with their signals on.
void TSettingsForm::LoadSettings() {
  const TMemIniFile ini(ProfileFile(kSettingsFile));
  CheckProfileIni(ini);
  {
    // A stored value is shown; the features get it below, in one step.
    const QSignalBlocker b1(PlayCursorBtn), b2(PlayJumpBtn), b3(CheckUpdateBtn), b4(LoadArtBtn), b5(CoverArtList),
        b6(LyricBtn), b7(ShowDownloadedLyrics), b8(LogLyricFailBtn), b9(BufferEdit), b10(SkinsList),
        b11(WindowTitleList), b12(PlaylistItemTextList), b13(LastFMEnableBtn);
    // Without the blockers, each changed box would run PushOptions and hand the features a mix of
    // new values and ones not loaded yet. They end with this block, before the bars move.
    PlayCursorBtn->setChecked(ini.ReadBool(kSettings, kPlayCur, true));
    PlayJumpBtn->setChecked(ini.ReadBool(kSettings, kPlayJmp, true));
    CheckUpdateBtn->setChecked(ini.ReadBool(kSettings, kUpdate, true));
    LoadArtBtn->setChecked(ini.ReadBool(kSettings, kLoadCover, true));
    SetListIndex(CoverArtList, ini.ReadInteger(kSettings, kCover, 0), 0);
    LyricBtn->setChecked(ini.ReadBool(kSettings, kLyricSetting, true));
    ShowDownloadedLyrics->setChecked(ini.ReadBool(kSettings, kShowLoyric, true));
    LogLyricFailBtn->setChecked(ini.ReadBool(kSettings, kLogLyric, false));
    // Kept as text in the file and parsed here, so text that is no number falls back to 500.
    BufferEdit->setValue(StrToIntDef(ini.ReadString(kSettings, kBuffer, QStringLiteral("500")), 500));
    // An index naming no skin shows none.
    const int32_t skin = ini.ReadInteger(kSettings, kSkin2, StrToIntDef(GlobalVars.SkinName, 0));
    SkinsList->setCurrentIndex(skin >= 0 && skin < SkinsList->count() ? skin : -1);
    SetListIndex(WindowTitleList, ini.ReadInteger(kSettings, kWindowTitle, 0), 0);
    // Unlike the other lists this one falls back to 2, both for a missing key and for an index out
    // of range.
    SetListIndex(PlaylistItemTextList, ini.ReadInteger(kSettings, kPlaylistItemText, 2), 2);
    LastFMEnableBtn->setChecked(ini.ReadBool(kSettings, kLastFM, true));
  }
  // The bars run their handlers as they move.
  HueBar->setValue(ini.ReadInteger(kSettings, kHue, 0));
  SaturationBar->setValue(ini.ReadInteger(kSettings, kSatu, 0));
  BrightnessBar->setValue(ini.ReadInteger(kSettings, kBright, 0));
  // These three calls make up for the signals held back above: the options object, the enabled
  // state of the cover list and the active skin now follow the loaded values.
  PushOptions();
  LoadArtBtnClick();
  SkinsListChange();

  const TMemIniFile account(ProfileFile(kLastFMFile));
  CheckProfileIni(account);
  LastFMUser = account.ReadString(kGeneral, kUser, QString());
  LastFMUserEdit->setText(LastFMUser);
  // The stored digest goes only into the member. The password box isn't filled from it, as the
  // save handler would hash the digest as if it were a password.
  LastFMHashedPass = account.ReadString(kGeneral, kPass, QString());
}

// Each value is written under the key LoadSettings reads it from, so a new option needs a line in
// both methods.
void TSettingsForm::SaveSettings() {
  const QString path = ProfileFile(kSettingsFile);
  if (path.isEmpty()) return;
  // The file is opened with its present content, because other parts of the player keep their own
  // sections in it and those must survive the save.
  TMemIniFile ini(path);
  ini.WriteBool(kSettings, kPlayCur, PlayCursorBtn->isChecked());
  ini.WriteBool(kSettings, kPlayJmp, PlayJumpBtn->isChecked());
  ini.WriteBool(kSettings, kUpdate, CheckUpdateBtn->isChecked());
  ini.WriteBool(kSettings, kLoadCover, LoadArtBtn->isChecked());
  ini.WriteInteger(kSettings, kCover, CoverArtList->currentIndex());
  ini.WriteBool(kSettings, kLyricSetting, LyricBtn->isChecked());
  ini.WriteBool(kSettings, kShowLoyric, ShowDownloadedLyrics->isChecked());
  ini.WriteBool(kSettings, kLogLyric, LogLyricFailBtn->isChecked());
  // Written as text because LoadSettings reads it back as a string.
  ini.WriteString(kSettings, kBuffer, BufferEdit->text());
  // This is -1 when no skin is selected, which loads again as no selection.
  ini.WriteInteger(kSettings, kSkin2, SkinsList->currentIndex());
  ini.WriteInteger(kSettings, kWindowTitle, WindowTitleList->currentIndex());
  ini.WriteInteger(kSettings, kPlaylistItemText, PlaylistItemTextList->currentIndex());
  ini.WriteBool(kSettings, kLastFM, LastFMEnableBtn->isChecked());
  ini.WriteInteger(kSettings, kHue, HueBar->value());
  ini.WriteInteger(kSettings, kSatu, SaturationBar->value());
  ini.WriteInteger(kSettings, kBright, BrightnessBar->value());
  // A file left alone was named when it was read.
  if (!ini.UpdateFile() && ini.LoadResult() != TProfileRead::Refused && !ini.Cut())
    LogLine(QStringLiteral("Unable to save settings: ") + path);
}

// Copies the whole set whichever widget changed, so one slot serves them all. The buffer length,
// the skin and its colours aren't here, as they reach the host through their own handlers.
void TSettingsForm::PushOptions() {
  if (!FHost) return;
  TPlayerOptions& options = FHost->Options();
  options.FPlaybackFollowsCursor = PlayCursorBtn->isChecked();
  options.FJumpToCurrentFile = PlayJumpBtn->isChecked();
  options.FCheckUpdatesOnStart = CheckUpdateBtn->isChecked();
  options.FLoadCoverArt = LoadArtBtn->isChecked();
  options.FCoverArtList = CoverArtList->currentIndex();
  options.FDownloadLyrics = LyricBtn->isChecked();
  options.FShowDownloadedLyrics = ShowDownloadedLyrics->isChecked();
  options.FLogLyricFail = LogLyricFailBtn->isChecked();
  options.FWindowTitleLayout = WindowTitleList->currentIndex();
  options.FPlaylistItemTextIndex = PlaylistItemTextList->currentIndex();
  options.FLastFMEnabled = LastFMEnableBtn->isChecked();
}

void TSettingsForm::LoadArtBtnClick() { CoverArtList->setEnabled(LoadArtBtn->isChecked()); }

void TSettingsForm::SkinsListChange() {
  TSkinManager* skins = FHost ? FHost->Skins() : nullptr;
  if (!skins) return;
  // Covers both -1 (nothing selected) and 0 (the entry for no skin). It returns before
  // BeginUpdate, so the update calls stay paired.
  if (SkinsList->currentIndex() < 1) {
    FHost->SetSkinActive(false);
    return;
  }
  skins->BeginUpdate();
  // Puts back an extension, since LoadSkinsList cut it from the line: "blue.asz" is listed as
  // "blue" and becomes "blue.asz" again.
  skins->SetSkinName(SkinsList->currentText() + QStringLiteral(".asz"));
  FHost->SetSkinActive(true);
  skins->EndUpdate();
}

namespace {
// Shared by the three colour bars; the member pointer selects which skin value is set. The label
// is updated first, so it follows the bar even when there is no host or skin manager.
void BarChanged(TSettingsHost* host, QSlider* bar, QLabel* label, void (TSkinManager::*set)(int)) {
  label->setText(QString::number(bar->value()));
  TSkinManager* skins = host ? host->Skins() : nullptr;
  if (!skins) return;
  skins->BeginUpdate();
  (skins->*set)(bar->value());
  skins->EndUpdate();
}
}  // namespace

void TSettingsForm::HueBarChange() { BarChanged(FHost, HueBar, HueLabel, &TSkinManager::SetHueOffset); }
void TSettingsForm::SaturationBarChange() {
  BarChanged(FHost, SaturationBar, SaturationLabel, &TSkinManager::SetSaturation);
}
void TSettingsForm::BrightnessBarChange() {
  BarChanged(FHost, BrightnessBar, BrightnessLabel, &TSkinManager::SetBrightness);
}

void TSettingsForm::PlaylistItemTextListChange() {
  // The options must hold the new index before the host is told of the change.
  PushOptions();
  if (FHost) FHost->PlaylistItemTextChanged();
}

void TSettingsForm::BufferEditChange() {
  // The spin box range of 500 to 5000 keeps the value positive, so the cast to unsigned can't
  // wrap.
  if (FHost) FHost->SetPlayerBuffer(uint32_t(BufferEdit->value()));
}

// Writes the account at once, independently of closing the dialog. The members and the password
// box change only after the file has been written, so a failed save leaves the old account in use
// and the typed password in place.
void TSettingsForm::LastFMSaveBtnClick() {
  const QString user = LastFMUserEdit->text();
  const QString password = LastFMPassEdit->text();
  if (user.isEmpty() || password.isEmpty()) {
    MessageBox(this, QStringLiteral("Please enter your user name and password."), QStringLiteral("Error"),
               TMsgIcon::Error);
    return;
  }
  const QString path = ProfileFile(kLastFMFile);
  const QString hash = HashLastFMPassword(password);
  // The digest is what the scrobbler logs in with: only the user may read it.
  // A file made by an older version is narrowed before it is replaced, as
  // the replacement keeps the old mode.
  const QString target = ProfileWriteTarget(path);
  // 0600 lets the owner read and write and gives nobody else access.
  if (!target.isEmpty() && QFileInfo::exists(target)) ::chmod(QFile::encodeName(target).constData(), 0600);
  TMemIniFile ini(path);
  CheckProfileIni(ini);
  ini.WriteString(kGeneral, kUser, user);
  ini.WriteString(kGeneral, kPass, hash);
  if (!ini.UpdateFile()) {
    LogLine(QStringLiteral("Unable to save the last.fm account: ") + path);
    return;
  }
  // Set only now, so that the members match what the file holds.
  LastFMUser = user;
  LastFMHashedPass = hash;
  LastFMPassEdit->clear();
  MessageBox(this, QStringLiteral("Your last.fm user name and hashed password is saved."), QStringLiteral("Info"),
             TMsgIcon::Information);
}

void TSettingsForm::Button2Click() {
  if (FUpdateReply) return;  // one check at a time
  // The slash is added only when the configured link lacks one, so the file name is joined
  // correctly either way.
  QString address = GlobalVars.HelpHomePageLink;
  if (!address.endsWith(u'/')) address += u'/';
  address += QStringLiteral("version.txt");
  // Made at the first check and kept for later ones; the form is its parent and deletes it.
  if (!FUpdateChecker) FUpdateChecker = new QNetworkAccessManager(this);
  QNetworkRequest request{QUrl(address)};
  request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("JEDI-VCL"));
  // Redirects are followed, except from an encrypted connection to a plain one.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  // From here until UpdateCheckerDone clears it, this pointer makes further clicks return at once
  // and UpdateCheckRunning() answer true.
  FUpdateReply = FUpdateChecker->get(request);
  connect(FUpdateReply, &QNetworkReply::finished, this, &TSettingsForm::UpdateCheckerDone);
}

void TSettingsForm::UpdateCheckerDone() {
  QNetworkReply* reply = FUpdateReply;
  // Cleared before any box opens: a modal box runs its own event loop, and the check must already
  // count as finished by then.
  FUpdateReply = nullptr;
  if (!reply) return;
  // Deletion is deferred because the reply is still emitting its signal, and its error and body
  // are read below.
  reply->deleteLater();
  // A failed request ends silently, and so does an answer that isn't a version number.
  if (reply->error() != QNetworkReply::NoError) return;
  const int version = ParseVersionAnswer(reply->read(kMaxListFileSize));
  if (version < 0) return;
  if (version < kNewestKnownVersion) {
    MessageBox(this, QStringLiteral("You have the latest version."), QStringLiteral("Update Check"),
               TMsgIcon::Information);
    return;
  }
  if (MessageBox(this, QStringLiteral("There is a new version. Would you like to go homepage and download it?"),
                 QStringLiteral("New Version"), TMsgIcon::Question, TMsgButtons::YesNo) == TMsgResult::Yes)
    OpenLink(GlobalVars.HelpHomePageLink);
}

void TSettingsForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  LoadSettings();
}

void TSettingsForm::done(int result) {
  // Saves before the base class hides the dialog and reports its result. The result isn't looked
  // at, so Escape keeps the changes just as OK does.
  SaveSettings();
  QDialog::done(result);
}
