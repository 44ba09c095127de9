// The skin manager of the main window: it paints every window of the
// program, and the settings window chooses its skin and colours.
#include "player/UnitMain.h"
#include "platform/ui/SkinManager.h"

#include <QPalette>
#include <QTreeView>

void TMainForm::SetSkinFolder(const QString& folder) {
  if (!sSkinManager1) {
    sSkinManager1 = new TSkinManager(this);
    sSkinManager1->setObjectName(QStringLiteral("sSkinManager1"));
    new TSkinProvider(this, sSkinManager1);
  }
  sSkinManager1->SetSkinDirectory(folder);
}

void TMainForm::SetSkinActive(bool active) {
  if (!sSkinManager1) return;
  sSkinManager1->SetActive(active);
  // Without a skin the lists write in black; with one they take its colours.
  for (QTreeView* view : {PlayList, RadioList, QueueList}) {
    if (active) {
      view->setPalette(QPalette());
    } else {
      QPalette p = view->palette();
      p.setColor(QPalette::Text, Qt::black);
      view->setPalette(p);
    }
  }
}
