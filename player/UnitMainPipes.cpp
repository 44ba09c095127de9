// Velvanne's pipe server, which the viewer and the tag editor connect to,
// and every text it sends them.
#include "player/UnitMain.h"

#include "player/UnitLog.h"
#include "pipes/Pipes.h"
#include "platform/ui/SkinManager.h"

#include <QtEndian>

namespace {
// One main window, one server; it lives from creation to destruction.
TPipeComponentPtr<TPipeServer> gPipeServer;

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "pipe texts go out as UTF-16LE straight from QString");
}  // namespace

void TMainForm::ActivatePipeServer() {
  gPipeServer = TPipeServer::CreateUnowned();
  gPipeServer->SetPipeName(QStringLiteral("VelvannePipe"));
  gPipeServer->OnPipeConnect = [this](TPipeComponent* Sender, HPIPE Pipe) { PipeServerPipeConnect(Sender, Pipe); };
  gPipeServer->SetActive(true);
}

void TMainForm::ShutDownPipeServer() {
  if (!gPipeServer) return;
  gPipeServer->SetActive(false);
  gPipeServer.reset();
}

TPipeServer* TMainForm::PipeServer() const { return gPipeServer.get(); }

bool TMainForm::BroadcastText(const QString& Text) {
  if (!gPipeServer) return false;
  // No terminator: the message length is the text's.
  return gPipeServer->Broadcast(Text.utf16(), static_cast<int32_t>(Text.size() * 2));
}

void TMainForm::PipeServerPipeConnect(TPipeComponent*, HPIPE) {
  // The server's shutdown handles pending events while the window goes.
  if (!FMessageGuard.Running()) return;
  const TSkinManager* skins = sSkinManager1;
  const bool active = skins && skins->Active();
  const QString skinMsg = QStringLiteral("Skin:") + (active ? skins->SkinName() : QStringLiteral("none"));
  const QString hueMsg = QStringLiteral("Hue:") + QString::number(skins ? skins->HueOffset() : 0);
  const QString brigMsg = QStringLiteral("Brig:") + QString::number(skins ? skins->Brightness() : 0);
  const QString satMsg = QStringLiteral("Sat:") + QString::number(skins ? skins->Saturation() : 0);

  if (FTagFiles && !FTagFiles->isEmpty()) {
    for (const QString& path : *FTagFiles) {
      if (!BroadcastText(QStringLiteral("File:") + path)) {
        LogLine(QStringLiteral("Unable to broadcast tag editor message."));
        if (LogForm) LogForm->show();
      }
    }
  } else if (FInfoFiles && !FInfoFiles->isEmpty()) {
    for (const QString& path : *FInfoFiles) {
      if (!BroadcastText(QStringLiteral("Quorrel:") + path)) {
        LogLine(QStringLiteral("Unable to broadcast info message."));
        if (LogForm) LogForm->show();
      }
    }
  }

  for (const QString& msg : {skinMsg, hueMsg, brigMsg, satMsg}) BroadcastText(msg);

  if (FTagFiles) FTagFiles->clear();
  if (FInfoFiles) FInfoFiles->clear();
}

void TMainForm::FormActivate() { BroadcastText(QStringLiteral("Active")); }
