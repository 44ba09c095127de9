/*
 * Builds the About dialog in code and sizes it to its texts. The constructor fills the labels from
 * the application object and GlobalVars, so both must be set up before it runs. When the window is
 * hidden, it tells the host to enable the main window again.
 */
#include "player/UnitAbout.h"

#include "player/UnitWindowHosts.h"
#include "player/globals.h"

#include <QApplication>
#include <QDate>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <algorithm>

TAboutForm* AboutForm = nullptr;

namespace {
const char* const kCopyRightTemplate = "Copyright \u00A9 %1 %2. All rights reserved.";
const char* const kLegalNotice =
    "This program is protected by copyright law. Unauthorised reproduction or distribution of this program, "
    "or any portion of it, is not permitted.";
}  // namespace

TAboutForm::TAboutForm(QWidget* parent, TAboutHost* host) : QDialog(parent, Qt::Tool), FHost(host) {
  // The main window takes no input while this one is open.
  setWindowModality(Qt::WindowModal);
  setObjectName(QStringLiteral("AboutForm"));
  setWindowTitle(QStringLiteral("About"));

  AppIcon = new QLabel(this);
  AppIcon->setObjectName(QStringLiteral("AppIcon"));
  AppIcon->setPixmap(QApplication::windowIcon().pixmap(48, 48));
  LabelAppName = new QLabel(QApplication::applicationName(), this);
  LabelAppName->setObjectName(QStringLiteral("LabelAppName"));
  QFont bold = LabelAppName->font();
  bold.setBold(true);
  LabelAppName->setFont(bold);
  LabelVersion = new QLabel(QStringLiteral("Version %1").arg(GlobalVars.Version), this);
  LabelVersion->setObjectName(QStringLiteral("LabelVersion"));
  // Each arg call fills the lowest-numbered placeholder left, so the year must come first. The
  // rights text goes in last, and a percent sign with a digit in it is not replaced.
  LabelCopyRight = new QLabel(
      QString::fromUtf8(kCopyRightTemplate).arg(QDate::currentDate().year()).arg(GlobalVars.CopyRight), this);
  LabelCopyRight->setObjectName(QStringLiteral("LabelCopyRight"));
  LabelCopyRight->setWordWrap(true);
  LabelWarning = new QLabel(QString::fromUtf8(kLegalNotice), this);
  LabelWarning->setObjectName(QStringLiteral("LabelWarning"));
  LabelWarning->setWordWrap(true);
  CloseBtn = new QPushButton(QStringLiteral("Close"), this);
  CloseBtn->setObjectName(QStringLiteral("CloseBtn"));
  connect(CloseBtn, &QPushButton::clicked, this, &QWidget::close);

  auto* grid = new QGridLayout(this);
  grid->addWidget(AppIcon, 0, 0, 3, 1, Qt::AlignTop);
  grid->addWidget(LabelAppName, 0, 1);
  grid->addWidget(LabelVersion, 1, 1);
  grid->addWidget(LabelCopyRight, 2, 1);
  grid->addWidget(LabelWarning, 3, 0, 1, 2);
  grid->addWidget(CloseBtn, 4, 1, Qt::AlignRight);
  grid->setColumnStretch(1, 1);
  // At least the designed size; wider for a large font, and as tall as the
  // wrapped texts need at that width.
  const int width = std::max(419, 60 * fontMetrics().averageCharWidth());
  // Measured after all widgets are in the grid, since the height depends on how the labels wrap.
  // An average character width of 8 gives 480 pixels, while 6 gives 360 and the minimum of 419
  // applies.
  setFixedSize(width, std::max(231, grid->totalHeightForWidth(width)));
}

// Hooked to hiding rather than to the button, so closing by the window frame enables the main
// window too.
void TAboutForm::hideEvent(QHideEvent* event) {
  // The main window was disabled while this window was open.
  if (FHost) FHost->EnableMainWindow(true);
  QDialog::hideEvent(event);
}
