/*
 * Builds the profile folder's path from the app data folder and the application's name.
 */
#include "player/UnitPlayerOptions.h"

#include "platform/ui/SystemFolders.h"
#include "player/UtilFuncs.h"

#include <QCoreApplication>

QString TPlayerOptions::ProfileFolderPath() {
  return AddTrailingBackslash(AddTrailingBackslash(GetAppDataFolder()) + QCoreApplication::applicationName());
}
