// The equaliser window's sliders carried to the engine's bands.
#include "player/UnitEQ.h"
#include "player/UnitMain.h"
#include "player/UnitMusicPlayer.h"

#include <QSlider>

void TMainForm::UpdateEQ() {
  // Either one may not exist yet; the engine then keeps the gains it has.
  if (!FPlayback.Engine() || !EQForm) return;
  TEQValues gains{};
  for (size_t i = 0; i < gains.size(); ++i) gains[i] = EQForm->BandGain(int(i));
  FPlayback.Engine()->ChangeEQ(gains);
}

void TMainForm::EnableEQ() { UpdateEQ(); }

void TMainForm::DisableEQ() {
  // The sliders stay where they are, so UpdateEQ can bring their gains back.
  if (FPlayback.Engine()) FPlayback.Engine()->ChangeEQ(TEQValues{});
}
