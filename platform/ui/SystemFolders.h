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

// Files of the profile are read only as regular files directly in their
// folder (a link counts only when it leads to a regular file beside it),
// opened without following a link and without blocking, so that a FIFO, a
// device or a link elsewhere never hangs the reader, grows it or reaches
// outside the profile.
enum class TProfileRead {
  Read,     // content holds the file (at most maxBytes of it)
  Missing,  // nothing at that name
  Refused,  // something is there that cannot be read as such a file
};
// A file longer than maxBytes gives its first maxBytes and sets *cut.
TProfileRead ReadProfileFile(const QString& path, qint64 maxBytes, QByteArray* content, bool* cut = nullptr);
// Where path may be written: the file itself, or the regular file a link
// beside it leads to, when it is missing or can be read now.  Empty for
// anything else, so that a file we could not read is never written over.
QString ProfileWriteTarget(const QString& path);
