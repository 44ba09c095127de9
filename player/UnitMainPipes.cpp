// Velvanne's pipe server, which the viewer and the tag editor connect to.
#include "player/UnitMain.h"

#include "pipes/Pipes.h"

namespace {
// One main window, one server; it lives from creation to destruction.
TPipeComponentPtr<TPipeServer> gPipeServer;
}  // namespace

void TMainForm::ActivatePipeServer() {
  gPipeServer = TPipeServer::CreateUnowned();
  gPipeServer->SetPipeName(QStringLiteral("VelvannePipe"));
  gPipeServer->SetActive(true);
}

void TMainForm::ShutDownPipeServer() {
  if (!gPipeServer) return;
  gPipeServer->SetActive(false);
  gPipeServer.reset();
}
