#pragma once
// One running instance per profile.  The profile is claimed by a lock on a
// file inside it, taken before anything else in it is read; a later start
// hands its command line to the running one over a Unix socket in a folder
// only the user can enter, with the peer's user checked on both sides.

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class QSocketNotifier;

class TAppInstances : public QObject {
  Q_OBJECT
 public:
  TAppInstances(const QString& appName, const QString& profileFolder, QObject* parent = nullptr);
  ~TAppInstances() override;

  enum class TResult {
    Running,     // this process holds the profile
    HandedOver,  // the running instance took the arguments
    ProfileBusy  // another instance holds the profile and took nothing
  };
  // True when this process is now the running instance; otherwise the
  // caller ends without touching the profile (see Result).
  bool Check(const QStringList& arguments);
  TResult Result() const { return FResult; }
  // Empty when no folder is fit for the socket (the profile lock alone);
  // known once Check has run.
  QString SocketPath() const { return FSocketPath; }
  // Stops taking hand-overs.  The profile stays held until this object
  // goes, so that a later start waits for the close-time saves.
  void Close();
  // The profile is given up when the process ends, not when this object
  // goes: whatever the program still does on its way out comes first.
  void HoldProfileUntilExit() { FHoldUntilExit = true; }

  // Clients served at once; more are closed as soon as they come.
  static constexpr int kMaxClients = 16;
  // Time a client has to deliver its command line.
  static constexpr int kClientTimeoutMs = 2000;

 signals:
  void CmdLineReceived(const QStringList& arguments);

 private:
  struct TClient;
  enum class THandOver { Taken, Stranger, Refused };
  bool OpenLockFile();
  bool TakeProfile();
  bool OtherIsRunning() const;
  void Listen();
  THandOver TryHandOver(const QStringList& arguments) const;
  void OnAcceptable();
  void OnClientReadable(TClient* client);
  void DropClient(TClient* client);

  QString FAppName;
  QString FLockPath;
  QString FSocketPath;
  int FLockFd = -1;
  bool FHoldUntilExit = false;
  int FListenFd = -1;
  int FSpareFd = -1;  // given up for a moment to refuse a client when out of descriptors
  std::unique_ptr<QSocketNotifier> FListenNotifier;
  std::vector<std::unique_ptr<TClient>> FClients;
  TResult FResult = TResult::Running;
};

// The folder for the socket: $XDG_RUNTIME_DIR's own folder of the program
// when that is private to the user, else the profile folder when it is;
// empty when neither is (or the path is too long for a socket).
QString InstanceSocketFolder(const QString& appName, const QString& profileFolder);

// Serialised form of a command line on the socket (exposed for tests).
QByteArray EncodeCommandLine(const QStringList& arguments);
// Appends the received bytes; true once a whole command line is there.
bool DecodeCommandLine(const QByteArray& bytes, QStringList* arguments);
