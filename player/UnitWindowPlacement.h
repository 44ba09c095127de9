#pragma once
// Where the main window stands between runs: the "MainForm" section of the
// placement file, and the window kept inside its screen's available area.

#include <QString>

class QWidget;

// The stored place and size (centred when there are none), then fitted to
// the screen; maximised again when it was.
void RestorePlacement(QWidget& window, const QString& placementFile);
// Nothing is written while the profile folder is missing.
void SavePlacement(const QWidget& window, const QString& placementFile, const QString& appDataFolder);
// Brings the window, frame included, inside its screen's available area,
// shrinking it no further than its minimum size.
void FitToScreen(QWidget& window);
