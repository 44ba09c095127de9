#pragma once
// Opening a web address or a folder with the desktop's handler.

#include <QString>

// An address with a scheme opens as such; anything else as a local path.
bool ShellOpen(const QString& target);
