#pragma once
// The main window's wiring, each step in the window's unit of the concern
// it wires: what each object is given of the window (its hooks), and each
// concern's controls lent and their signals connected to the handlers.
// Only the main window's own files include it.

#include "player/UnitAddCommands.h"
#include "player/UnitCompanions.h"
#include "player/UnitPlaylistStore.h"
#include "player/UnitRadioControl.h"
#include "player/UnitRecordingControl.h"

class TMainForm;

// What each object the form makes is given of it; the form's constructor
// makes the objects with them, in the order the form declares them.
TPlaylistStore::THooks PlaylistStoreHooks();
TCompanions::THooks CompanionHooks(TMainForm& form);
TRadioControl::THooks RadioHooks(TMainForm& form);
TAddCommands::THooks AddCommandHooks(TMainForm& form);
TRecordingControl::THooks RecordingHooks(TMainForm& form);

// Each concern's controls lent, and their signals to the handlers; the
// layout calls them once its controls are built.
void ConnectPlayback(TMainForm& form);
void ConnectTrackList(TMainForm& form);  // the track list's and the queue's commands, menus and buttons
void ConnectRecording(TMainForm& form);
void ConnectRadio(TMainForm& form);
// The lyric site entries and the panel's handlers.
void BuildLyricControls(TMainForm& form);
// The window's activation, watched for the companions; at creation.
void ConnectCompanions(TMainForm& form);
