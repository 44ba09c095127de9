#pragma once
// The user's folders: the XDG config folder stands for the per-user
// application-data folder, the XDG documents folder for "My Documents".

#include <QString>

QString GetAppDataFolder();    // $XDG_CONFIG_HOME, else ~/.config; no trailing separator
QString GetDocumentsFolder();  // the XDG documents folder
QString GetRuntimeFolder();    // $XDG_RUNTIME_DIR, else Qt's runtime location
// The program's own folder (where the binary lies), no trailing separator.
QString GetProgramFolder();
// Makes path and its missing parents, the last one with the given mode.
bool ForceDirectories(const QString& path, unsigned mode = 0700);
// True when path is a real directory (not a link) owned by us with no
// access for group and others.
bool IsPrivateDirectory(const QString& path);
