#pragma once
// Message boxes behind a seam.  Tests answer them in-process with
// SetMessageBoxHandler; a program started with VELVANNE_MESSAGEBOX=stderr
// writes "MessageBox[caption]: text" to standard error and answers with the
// default button instead of showing a window.

#include <QString>
#include <functional>

class QWidget;

enum class TMsgIcon { None, Information, Warning, Error, Question };
enum class TMsgButtons { Ok, YesNo, OkCancel, YesNoCancel };
enum class TMsgResult { Ok, Cancel, Yes, No };

struct TMessageBoxRequest {
  QString Text;
  QString Caption;
  TMsgIcon Icon = TMsgIcon::None;
  TMsgButtons Buttons = TMsgButtons::Ok;
};

using TMessageBoxHandler = std::function<TMsgResult(const TMessageBoxRequest&)>;
// Replaces the real box (nullptr restores it).
void SetMessageBoxHandler(TMessageBoxHandler handler);

TMsgResult MessageBox(QWidget* parent, const QString& text, const QString& caption,
                      TMsgIcon icon = TMsgIcon::None, TMsgButtons buttons = TMsgButtons::Ok);
// A plain information box without caption (the application title is used).
void ShowMessage(const QString& text);
