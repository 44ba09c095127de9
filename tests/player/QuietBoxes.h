#pragma once
// Message boxes answered "Ok" in-process, their texts kept.

#include "platform/ui/MessageBox.h"

#include <QStringList>

struct TQuietBoxes {
  QStringList Texts;  // caption + ": " + text
  TQuietBoxes() {
    SetMessageBoxHandler([this](const TMessageBoxRequest& r) {
      Texts << r.Caption + ": " + r.Text;
      return TMsgResult::Ok;
    });
  }
  ~TQuietBoxes() { SetMessageBoxHandler(nullptr); }
};
