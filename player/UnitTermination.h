#pragma once
// How the program ends: the termination request of a fatal start-up error,
// a terminate signal during its box, and the close's time for the start-up
// marks.

// The termination request of a fatal start-up error: the program ends with
// exit code 1 when its message loop next runs.
void TerminateApplication();
bool TerminationRequested();
// A terminate signal ended a fatal start-up box: the program ends as the
// box's button ends it, and the fatal errors still to come show no box.
void TerminateOnSignal();
bool TerminatedOnSignal();
// The main window's close starts; only the first call counts.
void StartCloseClock();
// With VELVANNE_STARTUP_MARK: "closed after N ms", from the start of the
// main window's close.
void ReportCloseTime();
