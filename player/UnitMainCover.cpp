// The cover box's two arrow buttons, which step through the pictures of
// the track's folder; the reader and its results are the cover panel's.
#include "player/UnitMain.h"

void TMainForm::NextArtworkBtnClick() { FCoverPanel.NextArtwork(); }

void TMainForm::PrevArtworkBtnClick() { FCoverPanel.PrevArtwork(); }
