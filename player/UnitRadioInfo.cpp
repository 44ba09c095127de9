/*
 * Shows the name, web site and stream link of the host's selected station in a small tool window,
 * and hands a clicked link to the desktop. Each show event copies the selection into the labels,
 * and a click opens the text its label holds at that moment. The click filters turn mouse events
 * on plain labels into calls of the form's handlers, and all links pass through one check of the
 * scheme.
 */
#include "player/UnitRadioInfo.h"
#include "player/UnitWindowHosts.h"

#include <QDesktopServices>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>

namespace {

// The texts come from the user's station files: only web addresses are
// opened, never local files or programs.
void OpenWebAddress(const QString& text) {
  // Spaces around the address in a station file would otherwise become part of the URL.
  const QUrl url(text.trimmed());
  const QString scheme = url.scheme().toLower();
  // A text without a scheme gives an empty one and is not opened; an empty label therefore does
  // nothing.
  if (url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
    QDesktopServices::openUrl(url);
}

QLabel* LinkLabel(QWidget* parent, const char* name) {
  auto* l = new QLabel(parent);
  l->setObjectName(QLatin1String(name));
  // The skin's link colour: a fixed blue cannot be read on a dark skin.
  l->setForegroundRole(QPalette::Link);
  QFont underlined = l->font();
  underlined.setUnderline(true);
  l->setFont(underlined);
  l->setCursor(Qt::PointingHandCursor);
  return l;
}

// Clicks of a label.
class TClickFilter : public QObject {
 public:
  // The label is the parent and deletes the filter, so the callers may create it with new and keep
  // no pointer.
  TClickFilter(QLabel* label, std::function<void()> fn) : QObject(label), FFn(std::move(fn)) { label->installEventFilter(this); }

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::MouseButtonRelease) FFn();
    // False lets the label handle the event as well.
    return false;
  }

 private:
  std::function<void()> FFn;
};

}  // namespace

// The host is not owned and may be null; FormShow then leaves the labels as they are.
TRadioInfoForm::TRadioInfoForm(QWidget* parent, TStationInfoHost* host) : QDialog(parent, Qt::Tool), FHost(host) {
  setObjectName(QStringLiteral("RadioInfoForm"));
  setWindowTitle(QStringLiteral("Radio Station"));
  auto* grid = new QGridLayout(this);
  NameLabel = new QLabel(this);
  NameLabel->setObjectName(QStringLiteral("NameLabel"));
  WebLabel = LinkLabel(this, "WebLabel");
  StreamLabel = LinkLabel(this, "StreamLabel");
  grid->addWidget(new QLabel(QStringLiteral("Station name:"), this), 0, 0);
  grid->addWidget(NameLabel, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("Web site:"), this), 1, 0);
  grid->addWidget(WebLabel, 1, 1);
  grid->addWidget(new QLabel(QStringLiteral("Stream link:"), this), 2, 0);
  grid->addWidget(StreamLabel, 2, 1);
  Button1 = new QPushButton(QStringLiteral("Close"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  grid->addWidget(Button1, 3, 1, Qt::AlignRight);
  connect(Button1, &QPushButton::clicked, this, &TRadioInfoForm::Button1Click);
  new TClickFilter(WebLabel, [this] { WebLabelClick(); });
  new TClickFilter(StreamLabel, [this] { StreamLabelClick(); });
}

void TRadioInfoForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Run at each show, so a form that was closed and opened again follows a changed selection.
  FormShow();
}

void TRadioInfoForm::FormShow() {
  const TRadioStation* s = FHost ? FHost->SelectedStation() : nullptr;
  // With nothing selected, the texts of the station shown before remain.
  if (!s) return;
  NameLabel->setText(s->Name);
  WebLabel->setText(s->Web);
  // The URL is kept as bytes and is read as UTF-8 for display.
  StreamLabel->setText(QString::fromUtf8(s->URL));
}

void TRadioInfoForm::WebLabelClick() { OpenWebAddress(WebLabel->text()); }
void TRadioInfoForm::StreamLabelClick() { OpenWebAddress(StreamLabel->text()); }
void TRadioInfoForm::Button1Click() { close(); }
