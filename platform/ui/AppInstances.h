#pragma once
// One running instance per user: a later start hands its command line to
// the running one over a Unix socket in a folder only the user can enter,
// with the peer's user checked on both sides.

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class QLocalServer;

class TAppInstances : public QObject {
  Q_OBJECT
 public:
  explicit TAppInstances(const QString& appName, QObject* parent = nullptr);
  ~TAppInstances() override;

  // True when this process is now the running instance.  Otherwise the
  // arguments were handed to the running one (or could not be: see
  // HandOverFailed) and the caller ends.
  bool Check(const QStringList& arguments);
  bool HandOverFailed() const { return FHandOverFailed; }
  QString SocketPath() const;
  // Stops taking hand-overs: a later start becomes the running instance.
  void Close();

 signals:
  void CmdLineReceived(const QStringList& arguments);

 private:
  void OnNewConnection();
  bool TryHandOver(const QStringList& arguments);

  QString FFolder;
  std::unique_ptr<QLocalServer> FServer;
  bool FHandOverFailed = false;
};

// Serialised form of a command line on the socket (exposed for tests).
QByteArray EncodeCommandLine(const QStringList& arguments);
// Appends the received bytes; true once a whole command line is there.
bool DecodeCommandLine(const QByteArray& bytes, QStringList* arguments);
