/*
 * Puts a question to the first of three that applies: an installed handler, standard error when
 * the environment asks for it, or a real Qt window. MessageBox makes that choice and turns the
 * answer into a TMsgResult, so callers see no Qt button values. ShowMessage takes the same path
 * and drops the answer.
 */
#include "platform/ui/MessageBox.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>

namespace {
TMessageBoxHandler gHandler;

// Takes the agreeing button of each set: OkCancel falls to the default branch and gives Ok.
TMsgResult DefaultAnswer(TMsgButtons buttons) {
  switch (buttons) {
    case TMsgButtons::YesNo:
    case TMsgButtons::YesNoCancel:
      return TMsgResult::Yes;
    default:
      return TMsgResult::Ok;
  }
}

QMessageBox::Icon ToQt(TMsgIcon icon) {
  switch (icon) {
    case TMsgIcon::Information: return QMessageBox::Information;
    case TMsgIcon::Warning: return QMessageBox::Warning;
    case TMsgIcon::Error: return QMessageBox::Critical;
    case TMsgIcon::Question: return QMessageBox::Question;
    default: return QMessageBox::NoIcon;
  }
}

QMessageBox::StandardButtons ToQt(TMsgButtons buttons) {
  switch (buttons) {
    case TMsgButtons::YesNo: return QMessageBox::Yes | QMessageBox::No;
    case TMsgButtons::OkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
    case TMsgButtons::YesNoCancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    default: return QMessageBox::Ok;
  }
}
}  // namespace

void SetMessageBoxHandler(TMessageBoxHandler handler) { gHandler = std::move(handler); }

TMsgResult MessageBox(QWidget* parent, const QString& text, const QString& caption, TMsgIcon icon,
                      TMsgButtons buttons) {
  const TMessageBoxRequest request{text, caption, icon, buttons};
  if (gHandler) return gHandler(request);
  // Read again at each call, but only when no handler is set, since a handler has already
  // answered.
  if (qgetenv("VELVANNE_MESSAGEBOX") == "stderr") {
    std::fprintf(stderr, "MessageBox[%s]: %s\n", caption.toUtf8().constData(), text.toUtf8().constData());
    std::fflush(stderr);
    return DefaultAnswer(buttons);
  }
  QMessageBox box(ToQt(icon), caption, text, ToQt(buttons), parent);
  // exec runs its own event loop until the box closes, so other events of the program may be
  // handled before it returns.
  switch (box.exec()) {
    case QMessageBox::Yes: return TMsgResult::Yes;
    case QMessageBox::No: return TMsgResult::No;
    case QMessageBox::Cancel: return TMsgResult::Cancel;
    default: return TMsgResult::Ok;
  }
}

void ShowMessage(const QString& text) {
  MessageBox(nullptr, text, QApplication::applicationName(), TMsgIcon::None, TMsgButtons::Ok);
}
