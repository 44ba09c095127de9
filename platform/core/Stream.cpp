#include "platform/core/Stream.h"

#include "platform/core/SafeFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TStream::TStream(QIODevice* device) : FDevice(device) {
  if (FDevice && FDevice->isOpen() && !FDevice->isSequential()) FPosition = FDevice->pos();
}

int64_t TStream::Size() const { return FDevice ? FDevice->size() : 0; }

int64_t TStream::Remaining() const { return std::max<int64_t>(0, Size() - FPosition); }

int64_t TStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = 0;
  if (origin == soCurrent) base = FPosition;
  if (origin == soEnd) base = Size();
  const int64_t target = base + offset;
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
  return Write(buffer, count) == count;
}

bool TStream::CopyFrom(TStream& source, int64_t count) {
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
    if (!WriteBuffer(chunk.constData(), n)) return false;
    count -= n;
  }
  return true;
}

bool TStream::SetSize(int64_t size) {
  if (size < 0 || !FDevice) return false;
  bool ok = false;
  if (auto* file = qobject_cast<QFileDevice*>(FDevice)) {
    ok = file->resize(size);
  } else if (auto* buf = qobject_cast<QBuffer*>(FDevice)) {
    buf->buffer().resize(static_cast<qsizetype>(size));
    ok = true;
  }
  if (ok && FPosition > size) FPosition = size;
  return ok;
}

TFileStream::TFileStream() : TStream(nullptr) { FDevice = &FFile; }

std::unique_ptr<TFileStream> TFileStream::Open(const QString& path, QIODevice::OpenMode mode) {
  std::unique_ptr<TFileStream> s(new TFileStream());
  s->FFile.setFileName(path);
  if (!s->FFile.open(mode | QIODevice::Unbuffered)) return nullptr;
  s->FPosition = 0;
  return s;
}

TMemoryStream::TMemoryStream() : TStream(nullptr) {
  FBuffer.open(QIODevice::ReadWrite);
  FDevice = &FBuffer;
}

TMemoryStream::TMemoryStream(const QByteArray& initial) : TStream(nullptr) {
  FBuffer.setData(initial);
  FBuffer.open(QIODevice::ReadWrite);
  FDevice = &FBuffer;
}

namespace {

// Read-only view of a descriptor; size fixed at open, blocks read with pread.
class TCachedReadDevice : public QIODevice {
 public:
  static constexpr qint64 kBlock = 8192;

  explicit TCachedReadDevice(int fd, qint64 size) : FFd(fd), FSize(size) {}
  ~TCachedReadDevice() override {
    close();
    ::close(FFd);
  }
  bool isSequential() const override { return false; }
  qint64 size() const override { return FSize; }

 protected:
  qint64 readData(char* data, qint64 max) override {
    const qint64 at = pos();
    max = std::min(max, FSize - at);
    if (max <= 0) return 0;
    if (max >= kBlock) return ReadAt(data, max, at);
    for (const TBlock& b : FBlocks)
      if (at >= b.Start && at + max <= b.Start + b.Bytes.size()) {
        std::memcpy(data, b.Bytes.constData() + (at - b.Start), size_t(max));
        return max;
      }
    TBlock& b = FBlocks[FNext];
    FNext = 1 - FNext;
    b.Bytes.resize(kBlock);
    const qint64 got = ReadAt(b.Bytes.data(), std::min(kBlock, FSize - at), at);
    b.Bytes.resize(std::max<qint64>(got, 0));
    b.Start = at;
    const qint64 n = std::min(max, qint64(b.Bytes.size()));
    if (n > 0) std::memcpy(data, b.Bytes.constData(), size_t(n));
    return n > 0 ? n : -1;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  struct TBlock {
    qint64 Start = -1;
    QByteArray Bytes;
  };

  qint64 ReadAt(char* data, qint64 count, qint64 at) const {
    qint64 done = 0;
    while (done < count) {
      const ssize_t n = ::pread(FFd, data + done, size_t(count - done), at + done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += n;
    }
    return done;
  }

  int FFd;
  qint64 FSize;
  TBlock FBlocks[2];
  int FNext = 0;
};

}  // namespace

TCachedFileStream::TCachedFileStream() : TStream(nullptr) {}

TCachedFileStream::~TCachedFileStream() = default;

std::unique_ptr<TCachedFileStream> TCachedFileStream::Open(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  std::unique_ptr<TCachedFileStream> s(new TCachedFileStream());
  auto device = std::make_unique<TCachedReadDevice>(fd, st.st_size);
  device->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
  s->FFile = std::move(device);
  s->FDevice = s->FFile.get();
  s->FPosition = 0;
  return s;
}
