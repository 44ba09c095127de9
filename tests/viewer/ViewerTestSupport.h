#pragma once
// Shared by the viewer's tests: the application object, media fixtures made
// by ffmpeg and sox, pipe messages, answering modal dialogs.

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/MessageBox.h"

class QProcess;
class QWidget;
class TMainForm;

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace viewertest {

using TRows = QList<QPair<QString, QString>>;

// The application, with a runtime folder of its own for the pipe (so that no
// other program's server is found).
void EnsureApp();
// Runs a program; its standard output, or a failed test on a non-zero exit.
QByteArray Run(const QString& program, const QStringList& args);
// Media files made once per test program in a folder that lives until exit.
QString Fixtures();
QString Mp3Fixture();  // ffmpeg: 3 s of MP3 with a title and a date with a time
QString WavFixture();  // sox: 1 s of stereo PCM
QString Utf8NamedFixture();  // the MP3 under a name with non-ASCII letters
// The rows the window should show, read from the `mediainfo` command.
TRows MediainfoCommandRows(const QString& path);
TRows Rows(const TMainForm& form);
// "field|value" per row, for readable failures.
std::vector<std::string> Printable(const TRows& rows);
// Delivers text as the pipe does: UTF-16LE bytes in a stream.
void SendMessage(TMainForm& form, const QString& text, const QByteArray& extra = {});
// Calls act with the next modal window (a dialog or a box) once it is up.
void WhenModal(std::function<void(QWidget*)> act);
// Drops the answers that no modal window has taken.
void CancelModalAnswers();
// Types fileName into a file dialog (after choosing nameFilter) and accepts.
void AnswerFileDialog(QWidget* modal, const QString& fileName, const QString& nameFilter = {});

// Handles events until done() or ms have passed; whether done() came true.
bool PumpUntil(const std::function<bool()>& done, int ms = 10000);

// The test pipe server on "VelvannePipe" in another process, ready for
// clients; it broadcasts messages on every connection.
std::unique_ptr<QProcess> StartPipeServer(const QStringList& messages);
// Has the server broadcast one more message.
void ServerSends(QProcess& server, const QString& message);
void StopPipeServer(QProcess& server);

// Records the message boxes and answers them (Yes unless told otherwise).
class TBoxRecorder {
 public:
  TBoxRecorder();
  ~TBoxRecorder();
  QList<TMessageBoxRequest> Boxes;
  TMsgResult Answer = TMsgResult::Yes;
  std::function<void(const TMessageBoxRequest&)> OnBox;
};

// A fresh window per test, shown offscreen; boxes recorded, termination counted.
class ViewerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  TBoxRecorder Boxes;
  int Terminations = 0;
  std::unique_ptr<TMainForm> Form;
};

}  // namespace viewertest
