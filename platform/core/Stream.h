#pragma once
// Streams with the semantics the tag libraries are written against:
// a short Read is normal, a short ReadBuffer/WriteBuffer/CopyFrom is an
// error (false), a seek past the end succeeds and reads there give nothing.
// Every offset and size is 64-bit.  Writes pass the file fault seam.

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QString>
#include <cstdint>
#include <memory>

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
 public:
  explicit TStream(QIODevice* device);  // not owned
  virtual ~TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  int64_t Read(void* buffer, int64_t count);
  bool ReadBuffer(void* buffer, int64_t count);
  // Up to count bytes from the position; fewer at the end.
  QByteArray ReadBytes(int64_t count);
  int64_t Write(const void* buffer, int64_t count);
  bool WriteBuffer(const void* buffer, int64_t count);
  bool WriteBuffer(const QByteArray& bytes) { return WriteBuffer(bytes.constData(), bytes.size()); }
  // Copies count bytes from source's position (count 0: all of source from
  // its start).  False when fewer could be copied or written.
  bool CopyFrom(TStream& source, int64_t count);

  int64_t Seek(int64_t offset, TSeekOrigin origin);
  int64_t Position() const { return FPosition; }
  void SetPosition(int64_t position) { Seek(position, soBeginning); }
  int64_t Size() const;
  bool SetSize(int64_t size);
  // Bytes between the position and the end (0 past the end).
  int64_t Remaining() const;

  QIODevice* Device() const { return FDevice; }

 protected:
  QIODevice* FDevice;
  int64_t FPosition = 0;
  int64_t FFixedSize = -1;  // bytes; -1: ask the device
};

// A file opened by path (close-on-exec, as Qt opens every file).  Opened
// for reading only, it is read through a read-ahead window and its size is
// taken once at opening, as the read-ahead stream's: a parser's small reads
// and its questions for the size would each cost system calls.
class TFileStream : public TStream {
 public:
  // nullptr when the file cannot be opened.
  static std::unique_ptr<TFileStream> Open(const QString& path, QIODevice::OpenMode mode);
  ~TFileStream() override;
  QFile& File() { return FFile; }

 private:
  TFileStream();
  QFile FFile;
  std::unique_ptr<QIODevice> FReader;  // over FFile's descriptor, when read-only
};

// A file opened for reading only, through a read-ahead window, its size
// taken once at opening: for parsers that make many small reads.
class TReadAheadFileStream : public TStream {
 public:
  // nullptr when the file cannot be opened.
  static std::unique_ptr<TReadAheadFileStream> Open(const QString& path);
  ~TReadAheadFileStream() override;
  int Handle() const;

 private:
  TReadAheadFileStream();
  std::unique_ptr<QIODevice> FReader;
};

// A growable stream in memory.
class TMemoryStream : public TStream {
 public:
  TMemoryStream();
  explicit TMemoryStream(const QByteArray& initial);
  const QByteArray& Data() const { return FBuffer.data(); }
  QByteArray& Data() { return FBuffer.buffer(); }

 private:
  QBuffer FBuffer;
};
