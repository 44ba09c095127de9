#pragma once
// The options the settings window sets, and the profile's paths: the main
// window owns one, the settings window edits it, the features read it.

#include <QString>
#include <cstdint>

struct TPlayerOptions {
  // The profile folder; ends with the separator, empty until start-up has
  // made it.
  QString FAppDataFolder;
  bool PortableMode = false;
  QString FPlacementFile;  // "position5.ini"
  // FAppDataFolder as it will be, for the instance check before creation.
  static QString ProfileFolderPath();

  // As the settings window shows them (defaults: a first start).
  bool FPlaybackFollowsCursor = true;  // "Playback follows cursor"
  bool FJumpToCurrentFile = true;      // "Jump to current file"
  bool FLoadCoverArt = true;           // "Load cover art when playback starts"
  int32_t FWindowTitleLayout = 0;      // "Window title layout"
  bool FCheckUpdatesOnStart = true;    // "Check updates on start"
  int32_t FCoverArtList = 0;           // 0 "External cover art first", 1 "Internal cover art first"
  bool FDownloadLyrics = true;         // "Download lyrics"
  bool FShowDownloadedLyrics = true;   // "Show downloaded lyrics"
  bool FLogLyricFail = false;          // "Log if lyric downloader fails"
  bool FLastFMEnabled = true;          // "Enable last.fm scrobbling"
  int32_t FPlaylistItemTextIndex = 2;  // "Playlist item text:"
  // The search window's "close" option, kept while that window is not built:
  // written back as it was read.
  bool FSearchCloseSetting = true;

  // The song searches' sites.
  QString FYouTubeSearchBase = QStringLiteral("https://www.youtube.com");
  QString FGoogleSearchBase = QStringLiteral("https://www.google.com");

  // A file of the profile folder; empty while there is none.
  QString ProfileFile(const QString& name) const {
    return FAppDataFolder.isEmpty() ? QString() : FAppDataFolder + name;
  }
};
