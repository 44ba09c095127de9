#pragma once
// Lines for the program's log window, from any unit on the main thread;
// usable before the window exists (lines are then dropped).

#include <QString>

void LogLine(const QString& text);
void LogError(const QString& text);
