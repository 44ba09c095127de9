/*
 * Runs the dialog for a new radio station and hands the result to its host as one line of text.
 * Showing it empties the fields, Add checks them, passes the line on and closes, and hiding it
 * enables the main window again. The host may be null, in which case nothing is stored.
 * RadioCategory must be set before Add is pressed, as it is passed on unchecked.
 */
#include "player/UnitNewRadio.h"
#include "player/UnitWindowHosts.h"
#include "platform/ui/MessageBox.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>

TNewRadioForm* NewRadioForm = nullptr;

TNewRadioForm::TNewRadioForm(QWidget* parent, TNewRadioHost* host) : QDialog(parent, Qt::Tool), FHost(host) {
  setObjectName(QStringLiteral("NewRadioForm"));
  setWindowTitle(QStringLiteral("New radio station"));
  auto* form = new QFormLayout(this);
  NameEdit = new QLineEdit(this);
  NameEdit->setObjectName(QStringLiteral("NameEdit"));
  WebEdit = new QLineEdit(this);
  WebEdit->setObjectName(QStringLiteral("WebEdit"));
  StreamEdit = new QLineEdit(this);
  StreamEdit->setObjectName(QStringLiteral("StreamEdit"));
  form->addRow(QStringLiteral("Station Name:"), NameEdit);
  form->addRow(QStringLiteral("Web page:"), WebEdit);
  form->addRow(QStringLiteral("Stream link:"), StreamEdit);
  auto* buttons = new QHBoxLayout;
  SaveBtn = new QPushButton(QStringLiteral("Add"), this);
  SaveBtn->setObjectName(QStringLiteral("SaveBtn"));
  CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
  CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
  buttons->addStretch();
  buttons->addWidget(SaveBtn);
  buttons->addWidget(CancelBtn);
  form->addRow(buttons);
  connect(SaveBtn, &QPushButton::clicked, this, &TNewRadioForm::SaveBtnClick);
  connect(CancelBtn, &QPushButton::clicked, this, &TNewRadioForm::CancelBtnClick);
}

void TNewRadioForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Centres the dialog on its parent: with the parent's centre at (500, 400) and a 300 x 200
  // dialog, whose own centre is (149, 99), it moves to (351, 301).
  if (parentWidget()) move(parentWidget()->geometry().center() - rect().center());
  FormShow();
}

void TNewRadioForm::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  // Done on hiding rather than in the button handlers, so the window's own close button enables
  // the main window too.
  FormClose();
}

void TNewRadioForm::FormShow() {
  NameEdit->clear();
  WebEdit->clear();
  StreamEdit->clear();
}

void TNewRadioForm::SaveBtnClick() {
  const struct {
    QLineEdit* Edit;
    const char* Text;
  } checks[] = {{NameEdit, "Please enter radio name."},
                {StreamEdit, "Please enter stream link."},
                {WebEdit, "Please enter web page."}};
  for (const auto& c : checks)
    if (c.Edit->text().isEmpty()) {
      MessageBox(this, QLatin1String(c.Text), QStringLiteral("Error"), TMsgIcon::Error);
      // The first failing check ends the attempt; the dialog stays open with its texts kept.
      return;
    }
  // The station file has one station a line and ";" between its fields,
  // without quoting: such a character would split the station.
  const struct {
    QLineEdit* Edit;
    const char* What;
  } fields[] = {{NameEdit, "Station name"}, {WebEdit, "Web page"}, {StreamEdit, "Stream link"}};
  for (const auto& f : fields)
    if (!IsStationFieldText(f.Edit->text())) {
      MessageBox(this, QLatin1String(f.What) + QStringLiteral(" can't contain \";\" or a line break."),
                 QStringLiteral("Error"), TMsgIcon::Error);
      return;
    }
  // The field order is name, web page, stream link, which differs from the order of the checks
  // above.
  const QString line = NameEdit->text() + QLatin1Char(';') + WebEdit->text() + QLatin1Char(';') + StreamEdit->text();
  if (FHost) FHost->AppendRadioStationLine(RadioCategory, line);
  // Closing first means the main window is enabled again before the host reacts to the new
  // station.
  close();
  if (FHost) FHost->RadioStationAdded();
}

bool IsStationFieldText(const QString& text) {
  // Empty text passes; SaveBtnClick has already refused it by then.
  for (QChar c : text)
    if (c == u';' || c == u'\r' || c == u'\n') return false;
  return true;
}

void TNewRadioForm::CancelBtnClick() { close(); }

void TNewRadioForm::FormClose() {
  if (FHost) FHost->EnableMainWindow(true);
}
