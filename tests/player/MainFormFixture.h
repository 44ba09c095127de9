#pragma once
// The real main window in-process, with its log and About windows, over a
// throw-away copy of the shipped folder and an empty profile.

#include "ProgramFolder.h"
#include "player/UnitMain.h"

#include <QString>
#include <functional>
#include <memory>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QByteArray& b, std::ostream* os) { *os << '"' << b.toStdString() << '"'; }

class QApplication;
class TLogForm;
class TAboutForm;
class TSettingsForm;
class TEQForm;

QApplication* TestApp();

class TMainFormFixture {
 public:
  // prepareProfile runs before the window is created, with the profile
  // folder (ending with "/") made.
  // A first start shows the radio page; the tests of the music page start
  // there unless asked for the page as stored.
  explicit TMainFormFixture(std::function<void(const QString& profile)> prepareProfile = {},
                            bool storedPage = false);
  ~TMainFormFixture();

  TMainForm& Form() { return *FForm; }
  TLogForm& LogWindow() { return *FLog; }
  TSettingsForm& Settings() { return *FSettings; }
  TEQForm& EQ() { return *FEQ; }
  QString Profile() const;  // ends with "/"
  const TTestInstall& Install() const { return FInstall; }
  // Closes the window the normal way (saves playlists) and destroys it.
  void CloseForm();
  // Closes the window and starts a new one on the same profile.
  void Reopen();
  // Lines of the log so far.
  QStringList LogLines() const;

  template <typename T>
  T* Find(const char* name) {
    return FForm->findChild<T*>(QLatin1String(name));
  }

 private:
  void CreateForms();
  TTestInstall FInstall;
  bool FStoredPage = false;
  std::unique_ptr<TMainForm> FForm;
  std::unique_ptr<TLogForm> FLog;
  std::unique_ptr<TAboutForm> FAbout;
  std::unique_ptr<TSettingsForm> FSettings;
  std::unique_ptr<TEQForm> FEQ;
};

// Runs the event loop until cond is true or ms have passed.
bool WaitFor(const std::function<bool()>& cond, int ms = 5000);
// Bytes of a file, empty when missing.
QByteArray FileBytes(const QString& path);
void WriteBytes(const QString& path, const QByteArray& bytes);
// Whether a caption that ends with tail shows tail right of all the rest,
// laid out as a window manager lays out a caption: one line whose direction
// its first strong letter gives.
bool TailDrawnLast(const QString& caption, const QString& tail);
