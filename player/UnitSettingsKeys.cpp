/*
 * Reports profile files that can't be read or were read only in part. CheckProfileIni sorts a
 * loaded file into one of these cases, and sets of paths kept for the whole run stop repeated
 * reports.
 */
#include "player/UnitSettingsKeys.h"

#include "platform/ui/IniFiles.h"
#include "platform/ui/MessageBox.h"
#include "player/UnitLogLines.h"

#include <QPointer>
#include <QWidget>
#include <set>

namespace {
// A QPointer turns null when its widget is destroyed, so no dangling parent is used.
QPointer<QWidget>& BoxParent() {
  static QPointer<QWidget> parent;
  return parent;
}
}  // namespace

void SetProfileBoxParent(QWidget* parent) { BoxParent() = parent; }

namespace {
// Named once a run, however often they are read.
std::set<QString>& UnreadableFiles() {
  static std::set<QString> files;
  return files;
}
std::set<QString>& CutFiles() {
  static std::set<QString> files;
  return files;
}
}  // namespace

void ReportUnreadableProfileFile(const QString& path) {
  // insert() tells whether the path is new, so testing and remembering are one step.
  if (!UnreadableFiles().insert(path).second) return;
  const QString text = QStringLiteral("Unable to read ") + path +
                       QStringLiteral(". The file is left as it is and will not be saved.");
  LogError(text);
  MessageBox(BoxParent(), text, QStringLiteral("Error"), TMsgIcon::Error);
}

bool IsUnreadableProfileFile(const QString& path) { return UnreadableFiles().count(path) > 0; }

void CheckProfileIni(const TMemIniFile& ini) {
  // Refusal is tested first; a cut file is only logged, without a box.
  if (ini.LoadResult() == TProfileRead::Refused) {
    ReportUnreadableProfileFile(ini.FileName());
  } else if (ini.Cut() && CutFiles().insert(ini.FileName()).second) {
    LogError(ini.FileName() + QStringLiteral(" is larger than ") + QString::number(kMaxIniFileSize) +
             QStringLiteral(" bytes: only its start is read, and it is left as it is."));
  }
}

