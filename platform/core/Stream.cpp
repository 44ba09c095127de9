/*
 * Implements positioned byte streams over a Qt device. Each stream keeps its own position in
 * FPosition, and Read and Write move the device only when they find it standing elsewhere, so
 * seeking by itself never touches the device's position. ReadBuffer, WriteBuffer and CopyFrom
 * build on those two, which report a failure as 0 bytes. Files opened for reading go through a
 * device that keeps a window of the file in memory, while writable files and memory streams work
 * directly on QFile and QBuffer.
 */
#include "platform/core/Stream.h"

#include "platform/core/SafeFile.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TStream::TStream(QIODevice* device) : FDevice(device) {
  if (FDevice && FDevice->isOpen() && !FDevice->isSequential()) FPosition = FDevice->pos();
}

int64_t TStream::Size() const {
  if (FFixedSize >= 0) return FFixedSize;
  return FDevice ? FDevice->size() : 0;
}

int64_t TStream::Remaining() const { return std::max<int64_t>(0, Size() - FPosition); }

int64_t TStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = 0;
  if (origin == soCurrent) base = FPosition;
  if (origin == soEnd) base = Size();
  const int64_t target = base + offset;
  // A target before the start is clamped to 0, but one past the end is kept. In a stream of 10
  // bytes, soEnd with -20 gives 0 and soEnd with 5 gives 15, where Remaining is 0.
  FPosition = std::max<int64_t>(0, target);
  return FPosition;
}

int64_t TStream::Read(void* buffer, int64_t count) {
  if (!FDevice || count <= 0) return 0;
  const int64_t n = std::min(count, Remaining());
  if (n <= 0) return 0;
  if (FDevice->pos() != FPosition && !FDevice->seek(FPosition)) return 0;
  const int64_t got = FDevice->read(static_cast<char*>(buffer), n);
  if (got <= 0) return 0;
  FPosition += got;
  return got;
}

bool TStream::ReadBuffer(void* buffer, int64_t count) {
  if (count < 0) return false;
  int64_t done = 0;
  while (done < count) {
    // Read may give less than asked, so this goes on until count is reached. On failure the
    // position stays after the bytes already taken; it is not put back.
    const int64_t n = Read(static_cast<char*>(buffer) + done, count - done);
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

QByteArray TStream::ReadBytes(int64_t count) {
  const int64_t n = std::min(std::max<int64_t>(0, count), Remaining());
  QByteArray out(static_cast<qsizetype>(n), Qt::Uninitialized);
  const int64_t got = n > 0 ? Read(out.data(), n) : 0;
  out.truncate(static_cast<qsizetype>(got));
  return out;
}

int64_t TStream::Write(const void* buffer, int64_t count) {
  if (!FDevice || count <= 0) return 0;
  if (FileFault::Fail(FileFault::Op::Write)) return 0;
  if (FDevice->pos() != FPosition) {
    // Writing past the end fills the gap with zeros, as a file does.
    const int64_t size = Size();
    // With 10 bytes and a position of 15, the device goes to 10 and takes 5 zeros, which leaves it
    // at 15 without a second seek. If the gap can't be written, FPosition stays unchanged.
    if (FPosition > size) {
      if (!FDevice->seek(size)) return 0;
      const QByteArray gap(static_cast<qsizetype>(FPosition - size), '\0');
      if (FDevice->write(gap) != gap.size()) return 0;
    } else if (!FDevice->seek(FPosition)) {
      return 0;
    }
  }
  const int64_t put = FDevice->write(static_cast<const char*>(buffer), count);
  if (put <= 0) return 0;
  FPosition += put;
  return put;
}

bool TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count < 0) return false;
  if (count == 0) return true;
  // A partial write counts as failure, yet the bytes that went out stay written and the position
  // has moved past them.
  return Write(buffer, count) == count;
}

bool TStream::CopyFrom(TStream& source, int64_t count) {
  // A caller with a computed length of 0 gets the whole source, not nothing. An empty source
  // leaves count at 0 and the copy succeeds.
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  if (count < 0) return false;
  constexpr int64_t kChunk = 1 << 20;
  QByteArray chunk(static_cast<qsizetype>(std::min(count, kChunk)), Qt::Uninitialized);
  while (count > 0) {
    const int64_t n = std::min(count, kChunk);
    if (!source.ReadBuffer(chunk.data(), n)) return false;
    // Chunks written before a failure stay in the destination: a copy of 2.5 MiB runs as 1, 1 and
    // 0.5 MiB, and an error in the second leaves the first in place.
    if (!WriteBuffer(chunk.constData(), n)) return false;
    count -= n;
  }
  return true;
}

bool TStream::SetSize(int64_t size) {
  if (size < 0 || !FDevice) return false;
  bool ok = false;
  // Only file devices and QBuffer can be resized. The read-ahead device is neither, so streams
  // that read through it return false here.
  if (auto* file = qobject_cast<QFileDevice*>(FDevice)) {
    ok = file->resize(size);
  } else if (auto* buf = qobject_cast<QBuffer*>(FDevice)) {
    buf->buffer().resize(static_cast<qsizetype>(size));
    ok = true;
  }
  if (ok && FPosition > size) FPosition = size;
  return ok;
}

namespace {
// Serves reads from a window of the file read with one pread; reads larger
// than the window go to the file directly.  The first window is small: a
// probe that looks at a few header bytes and gives up should not copy 64 KiB.
class TReadAheadDevice : public QIODevice {
 public:
  static constexpr qint64 kFirstWindow = 4 * 1024;
  static constexpr qint64 kWindow = 64 * 1024;

  ~TReadAheadDevice() override {
    if (FOwned && FFd >= 0) ::close(FFd);
  }
  bool OpenFile(const QString& path) {
    FFd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    // Set before the checks, so that the destructor closes the descriptor even when a check below
    // fails.
    FOwned = true;
    if (FFd < 0) return false;
    struct stat st {};
    if (::fstat(FFd, &st) != 0 || S_ISDIR(st.st_mode)) return false;
    return Attach(FFd, st.st_size);
  }
  // Reads through a descriptor that stays its owner's.
  bool Attach(int fd, qint64 size) {
    FFd = fd;
    FSize = size;
    return QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
  }
  int Handle() const { return FFd; }
  qint64 size() const override { return FSize; }
  bool isSequential() const override { return false; }

 protected:
  qint64 readData(char* data, qint64 maxlen) override {
    const qint64 at = pos();
    maxlen = std::min(maxlen, FSize - at);
    if (maxlen <= 0) return 0;
    // The window serves a request only when it holds all of it. With bytes 0 to 4095 loaded, 100
    // bytes at 4050 would end at 4150, so a new window is read starting at 4050.
    if (at >= FStart && at + maxlen <= FStart + FFilled) {
      std::memcpy(data, FWindow.get() + (at - FStart), size_t(maxlen));
      return maxlen;
    }
    if (maxlen >= kWindow) return ::pread(FFd, data, size_t(maxlen), at);
    if (!FWindow) FWindow.reset(new char[kWindow]);
    // Windows grow with each refill: 4, 8, 16, 32, then 64 KiB. Here maxlen is below kWindow and
    // FNextWindow never exceeds it, so the read fits the buffer.
    const qint64 window = std::max(FNextWindow, maxlen);
    FNextWindow = std::min(2 * FNextWindow, kWindow);
    const qint64 got = ::pread(FFd, FWindow.get(), size_t(window), at);
    // A failed read counts as an empty window, so old bytes are never served for the new start.
    FFilled = std::max<qint64>(got, 0);
    FStart = at;
    if (got <= 0) return got;
    const qint64 n = std::min(maxlen, got);
    std::memcpy(data, FWindow.get(), size_t(n));
    return n;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  int FFd = -1;
  bool FOwned = false;
  qint64 FSize = 0;
  std::unique_ptr<char[]> FWindow;  // kWindow bytes once needed
  qint64 FNextWindow = kFirstWindow;
  qint64 FStart = 0;
  qint64 FFilled = 0;
};
}  // namespace

// FDevice is set in the body because the base constructor calls into any device it gets, and FFile
// is not yet constructed at that point.
TFileStream::TFileStream() : TStream(nullptr) { FDevice = &FFile; }

TFileStream::~TFileStream() = default;

std::unique_ptr<TFileStream> TFileStream::Open(const QString& path, QIODevice::OpenMode mode) {
  std::unique_ptr<TFileStream> s(new TFileStream());
  s->FFile.setFileName(path);
  if (!s->FFile.open(mode | QIODevice::Unbuffered)) return nullptr;
  s->FPosition = 0;
  // ReadWrite includes the WriteOnly bit, so such a stream stays on FFile and asks it for the size
  // each time.
  if (!(mode & QIODevice::WriteOnly)) {
    s->FFixedSize = s->FFile.size();
    auto reader = std::make_unique<TReadAheadDevice>();
    // The reader borrows FFile's descriptor and uses pread, which leaves the file offset alone.
    // FFile remains the one to close it.
    if (reader->Attach(s->FFile.handle(), s->FFixedSize)) {
      s->FDevice = reader.get();
      s->FReader = std::move(reader);
    }
  }
  return s;
}


TReadAheadFileStream::TReadAheadFileStream() : TStream(nullptr) {}

TReadAheadFileStream::~TReadAheadFileStream() = default;

std::unique_ptr<TReadAheadFileStream> TReadAheadFileStream::Open(const QString& path) {
  auto device = std::make_unique<TReadAheadDevice>();
  if (!device->OpenFile(path)) return nullptr;
  std::unique_ptr<TReadAheadFileStream> s(new TReadAheadFileStream());
  s->FDevice = device.get();
  s->FReader = std::move(device);
  return s;
}

// The cast holds because Open is the only place that fills FReader, always with this type.
int TReadAheadFileStream::Handle() const { return static_cast<TReadAheadDevice*>(FReader.get())->Handle(); }

TMemoryStream::TMemoryStream() : TStream(nullptr) {
  FBuffer.open(QIODevice::ReadWrite);
  FDevice = &FBuffer;
}

TMemoryStream::TMemoryStream(const QByteArray& initial) : TStream(nullptr) {
  // The data must be set before opening, since QBuffer ignores setData while open. The position
  // starts at 0, so a first write overwrites the initial bytes.
  FBuffer.setData(initial);
  FBuffer.open(QIODevice::ReadWrite);
  FDevice = &FBuffer;
}
