#pragma once
// The branding values, read once at start-up from the branding file.

#include <QString>

struct TGlobalVars {
  QString Version;
  QString CopyRight;
  QString SkinName;  // a skin list index written as decimal text
  QString HelpContectLink;
  QString HelpHowTosTutorialVideosLink;
  QString HelpHomePageLink;
  QString HelpMoreFreeToolsLink;
  QString HelpCheckForUpdatesLink;
  QString HelpSupportLink;
};

extern TGlobalVars GlobalVars;

class TMemIniFile;
// Reads and unscrambles the branding file into an INI; false when it cannot
// be read.
bool LoadBrandingFile(const QString& path, TMemIniFile& ini);
