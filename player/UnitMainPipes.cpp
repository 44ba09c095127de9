// Velvanne's pipe server, which the viewer and the tag editor connect to,
// and every text it sends them.
#include "player/UnitCompanions.h"
#include "player/UnitMain.h"

#include "player/UnitLogLines.h"
#include "pipes/Pipes.h"
#include "platform/ui/SkinManager.h"

#include <QtEndian>

namespace {
// Runs a pipe server and sends its clients short texts, most of them a key, a colon and a value.
// ActivatePipeServer sets the connect handler before the server goes active, so the first client
// is already met by PipeServerPipeConnect. That handler reads the skin state, sends the waiting
// file paths, then the four skin texts, and empties the path lists. Everything goes out through
// BroadcastText, not to the connecting pipe alone, and without a server it sends nothing.
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "pipe texts go out as UTF-16LE straight from QString");
}  // namespace

void TCompanions::ActivatePipeServer() {
  FPipeServer = TPipeServer::CreateUnowned();
  FPipeServer->SetPipeName(QStringLiteral("VelvannePipe"));
  FPipeServer->OnPipeConnect = [this](TPipeComponent* Sender, HPIPE Pipe) { PipeServerPipeConnect(Sender, Pipe); };
  FPipeServer->SetActive(true);
}

void TCompanions::ShutDownPipeServer() {
  // A second call finds the pointer reset and does nothing.
  if (!FPipeServer) return;
  FPipeServer->SetActive(false);
  FPipeServer.reset();
}

// Returns false without a server. The length is in bytes, two for each UTF-16 unit: "Active" has 6
// units and goes out as 12 bytes.
bool TCompanions::BroadcastText(const QString& Text) {
  if (!FPipeServer) return false;
  // No terminator: the message length is the text's.
  return FPipeServer->Broadcast(Text.utf16(), static_cast<int32_t>(Text.size() * 2));
}

void TCompanions::PipeServerPipeConnect(TPipeComponent*, HPIPE) {
  // The server's shutdown handles pending events while the window goes.
  if (!FHooks.Running || !FHooks.Running()) return;
  // Without a skin manager the client still gets all four texts, as "none" and zeros.
  const TSkinManager* skins = FHooks.Skins ? FHooks.Skins() : nullptr;
  const bool active = skins && skins->Active();
  const QString skinMsg = QStringLiteral("Skin:") + (active ? skins->SkinName() : QStringLiteral("none"));
  const QString hueMsg = QStringLiteral("Hue:") + QString::number(skins ? skins->HueOffset() : 0);
  const QString brigMsg = QStringLiteral("Brig:") + QString::number(skins ? skins->Brightness() : 0);
  const QString satMsg = QStringLiteral("Sat:") + QString::number(skins ? skins->Saturation() : 0);

  // Info files are sent only when no tag files wait.
  if (FTagFiles && !FTagFiles->isEmpty()) {
    for (const QString& path : *FTagFiles) {
      if (!BroadcastText(QStringLiteral("File:") + path)) {
        LogLine(QStringLiteral("Unable to broadcast tag editor message."));
        if (FHooks.ShowLog) FHooks.ShowLog();
      }
    }
  } else if (FInfoFiles && !FInfoFiles->isEmpty()) {
    for (const QString& path : *FInfoFiles) {
      if (!BroadcastText(QStringLiteral("Quorrel:") + path)) {
        LogLine(QStringLiteral("Unable to broadcast info message."));
        if (FHooks.ShowLog) FHooks.ShowLog();
      }
    }
  }

  for (const QString& msg : {skinMsg, hueMsg, brigMsg, satMsg}) BroadcastText(msg);

  // Emptied so that the next client to connect is not sent the same paths again.
  if (FTagFiles) FTagFiles->clear();
  if (FInfoFiles) FInfoFiles->clear();
}

void TCompanions::FormActivate() { BroadcastText(QStringLiteral("Active")); }

void TMainForm::PipeServerPipeConnect(TPipeComponent* Sender, HPIPE Pipe) {
  FCompanions.PipeServerPipeConnect(Sender, Pipe);
}
void TMainForm::FormActivate() { FCompanions.FormActivate(); }
