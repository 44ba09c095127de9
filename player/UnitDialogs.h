#pragma once
// The main window's dialogs behind one seam, so that tests answer them
// in-process (as SetMessageBoxHandler does for message boxes).

#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

enum class TDialogKind { InputQuery, OpenFiles, SelectFolder, OpenFile, SaveFile };

struct TDialogRequest {
  TDialogKind Kind = TDialogKind::InputQuery;
  QString Caption;
  QString Prompt;     // the input dialog's prompt
  QString Value;      // offered text, or the folder the dialog starts in
  QString Filter;     // file dialogs
};

// The answer: an empty list means cancelled.  An input dialog answers with
// one text.
using TDialogHandler = std::function<QStringList(const TDialogRequest&)>;
void SetDialogHandler(TDialogHandler handler);

// A one-line input dialog; a cancelled dialog gives the offered text back.
QString InputBox(QWidget* parent, const QString& caption, const QString& prompt, const QString& offered);
// The chosen files in the dialog's order; empty when cancelled.
QStringList OpenFilesDialog(QWidget* parent, const QString& startFolder, const QString& filter);
// The chosen folder; empty when cancelled.
QString SelectFolderDialog(QWidget* parent, const QString& startFolder);
// One existing file; empty when cancelled.
QString OpenFileDialog(QWidget* parent, const QString& filter);
// A file name to write (an existing file is replaced without a question)
// and the 1-based filter entry chosen; empty when cancelled.
QString SaveFileDialog(QWidget* parent, const QString& filter, int* filterIndex);
