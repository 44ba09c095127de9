#pragma once
// The names of every section and key of the profile's "settings.ini" and
// "lastfm.ini", and how an unreadable profile file is reported.

#include <QString>

class QWidget;

namespace SettingsKeys {
inline const QString kSettingsFile = QStringLiteral("settings.ini");
inline const QString kLastFMFile = QStringLiteral("lastfm.ini");

inline const QString kPlayer = QStringLiteral("player");
inline const QString kItemIndex = QStringLiteral("itemindex");
inline const QString kVolume = QStringLiteral("volume");
inline const QString kOrder = QStringLiteral("order");
inline const QString kLastDir = QStringLiteral("lastdir");
inline const QString kLyricW = QStringLiteral("lyricw");
inline const QString kPlaylistIndex = QStringLiteral("playlistindex");
inline const QString kQueueVisible = QStringLiteral("queuevisible");
inline const QString kCatVisible = QStringLiteral("catvisible");
inline const QString kLyricVisible = QStringLiteral("lyricvisible");

inline const QString kRadio = QStringLiteral("radio");
inline const QString kCat = QStringLiteral("cat");
inline const QString kCurr = QStringLiteral("curr");
inline const QString kRecFormat2 = QStringLiteral("recformat2");
inline const QString kRecMethod = QStringLiteral("recmethod");

inline const QString kUi = QStringLiteral("ui");
inline const QString kQueueH = QStringLiteral("queueh");

inline const QString kLyric = QStringLiteral("lyric");
inline const QString kSource2 = QStringLiteral("source2");

inline const QString kSearch = QStringLiteral("search");
inline const QString kClose = QStringLiteral("close");

inline const QString kGeneral = QStringLiteral("general");
inline const QString kCategoryIndex = QStringLiteral("categoryindex");
inline const QString kFunc = QStringLiteral("func");

inline const QString kColumns = QStringLiteral("columns");  // keys "1" to "8"

inline const QString kSettings = QStringLiteral("settings");
inline const QString kCoverHeight = QStringLiteral("coverheight");
inline const QString kCategoryWidth = QStringLiteral("categorywidth");
inline const QString kSkin2 = QStringLiteral("skin2");
inline const QString kHue = QStringLiteral("hue");
inline const QString kSatu = QStringLiteral("satu");
inline const QString kBright = QStringLiteral("bright");
inline const QString kPlayCur = QStringLiteral("playcur");
inline const QString kPlayJmp = QStringLiteral("playjmp");
inline const QString kUpdate = QStringLiteral("update");
inline const QString kLoadCover = QStringLiteral("loadcover");
inline const QString kCover = QStringLiteral("cover");
inline const QString kLyricSetting = QStringLiteral("lyric");
inline const QString kShowLoyric = QStringLiteral("showloyric");  // spelled so in stored files
inline const QString kLogLyric = QStringLiteral("loglyric");
inline const QString kBuffer = QStringLiteral("buffer");
inline const QString kWindowTitle = QStringLiteral("windowtitle");
inline const QString kPlaylistItemText = QStringLiteral("playlistitemtext");
inline const QString kLastFM = QStringLiteral("lastfm");

inline const QString kEq = QStringLiteral("eq");
inline const QString kEnable = QStringLiteral("enable");
inline const QString kPreset = QStringLiteral("preset");  // then keys "1" to "18"

// lastfm.ini, section kGeneral.
inline const QString kUser = QStringLiteral("user");
inline const QString kPass = QStringLiteral("pass");

// Skin list indexes outside 1..kMaxSkinIndex mean no skin.
constexpr int kMaxSkinIndex = 110;
}  // namespace SettingsKeys

class TMemIniFile;

// The window the "Error" box below is shown over (the main window).
void SetProfileBoxParent(QWidget* parent);
// Profile files that are there but cannot be read are left as they are:
// each is named once a run in an "Error" box and in the log, and a file
// named so is not saved again in this run (its content was never read).
void ReportUnreadableProfileFile(const QString& path);
bool IsUnreadableProfileFile(const QString& path);
// For an INI file of the profile just loaded: reports one that could not
// be read, and logs one that was read only up to the cap (neither is
// written by UpdateFile()).
void CheckProfileIni(const TMemIniFile& ini);
