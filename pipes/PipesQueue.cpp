// The write queue, the blocks and the stores of received messages.

#include "pipes/Pipes.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

// --- blocks ------------------------------------------------------------------------

PPipeWrite NewPipeWrite(const void* Buffer, int32_t Count) {
  return NewPrefixedPipeWrite(nullptr, 0, Buffer, Count);
}

PPipeWrite NewPrefixedPipeWrite(const void* Prefix, int32_t PrefixCount, const void* Buffer, int32_t Count) {
  PrefixCount = std::max(PrefixCount, 0);
  Count = std::max(Count, 0);
  auto w = std::make_unique<TPipeWrite>();
  w->Count = PrefixCount + Count;
  // Every byte is written below, so the block needs no clearing first.
  w->Storage = std::make_shared_for_overwrite<char[]>(static_cast<size_t>(w->Count));
  w->Buffer = w->Storage.get();
  if (PrefixCount) std::memcpy(w->Buffer, Prefix, static_cast<size_t>(PrefixCount));
  if (Count) std::memcpy(w->Buffer + PrefixCount, Buffer, static_cast<size_t>(Count));
  return w;
}

// --- TWriteQueue -----------------------------------------------------------------------

TWriteQueue::TWriteQueue() {
  FDataEv = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  FEmptyEv = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  if (FDataEv == 0 || FEmptyEv == 0) {
    const DWORD error = GetLastError();
    CloseHandleAndReset(FDataEv);
    CloseHandleAndReset(FEmptyEv);
    throw EOSError(error);
  }
}

TWriteQueue::~TWriteQueue() {
  Clear();
  CloseHandleAndReset(FDataEv);
  CloseHandleAndReset(FEmptyEv);
}

void TWriteQueue::NewNode(PPipeWrite PipeWrite) {
  auto node = std::make_unique<TWriteNode>();
  const uint32_t size = static_cast<uint32_t>(PipeWrite->Count) + PipeWriteOverhead;
  node->PipeWrite = std::move(PipeWrite);
  TWriteNode* raw = node.get();
  if (FTail)
    FTail->NextNode = std::move(node);
  else
    FHead = std::move(node);
  FTail = raw;
  FDataSize.fetch_add(size);
  FEmpty.store(false);
}

void TWriteQueue::Enqueue(PPipeWrite PipeWrite) {
  if (!PipeWrite) return;
  std::lock_guard<std::recursive_mutex> guard(FMutex);
  struct TUpdate {
    TWriteQueue* Q;
    ~TUpdate() { Q->UpdateEvents(); }  // also when queuing failed
  } update{this};
  if (PipeWrite->Count < PipeSingleLimit)
    NewNode(std::move(PipeWrite));
  else
    EnqueueMultiPacket(std::move(PipeWrite));
}

void TWriteQueue::EnqueueControlPacket(uint32_t Kind) {
  std::lock_guard<std::recursive_mutex> guard(FMutex);
  const uint32_t packet[4] = {static_cast<uint32_t>(PipeControlSize), PipeMagic, Kind, PipeMagic};
  Enqueue(NewPipeWrite(packet, PipeControlSize));
}

void TWriteQueue::EnqueueMultiPacket(PPipeWrite PipeWrite) {
  // The lock is held throughout, so the packets lie together in the queue.
  std::lock_guard<std::recursive_mutex> guard(FMutex);
  EnqueueStartPacket();
  try {
    // Each chunk is a view of the block's bytes, which go when the last
    // chunk has been written.
    char* p = PipeWrite->Buffer;
    while (PipeWrite->Count > 0) {
      const int32_t n = std::min(PipeWrite->Count, PipeChunkSize);
      auto chunk = std::make_unique<TPipeWrite>();
      chunk->Storage = PipeWrite->Storage;
      chunk->Buffer = p;
      chunk->Count = n;
      Enqueue(std::move(chunk));
      p += n;
      PipeWrite->Count -= n;
    }
  } catch (...) {
    // The receiver must never wait for a message that does not end.
    EnqueueEndPacket();
    throw;
  }
  EnqueueEndPacket();
}

PPipeWrite TWriteQueue::Dequeue() {
  std::lock_guard<std::recursive_mutex> guard(FMutex);
  PPipeWrite result;
  if (FHead) {
    std::unique_ptr<TWriteNode> node = std::move(FHead);
    FHead = std::move(node->NextNode);
    if (!FHead) FTail = nullptr;
    result = std::move(node->PipeWrite);
    FDataSize.fetch_sub(static_cast<uint32_t>(result->Count) + PipeWriteOverhead);
    FEmpty.store(FHead == nullptr);
    FInFlight = true;
  }
  UpdateEvents();
  return result;
}

void TWriteQueue::WriteEnded() {
  std::lock_guard<std::recursive_mutex> guard(FMutex);
  FInFlight = false;
  UpdateEvents();
}

void TWriteQueue::Clear() {
  std::lock_guard<std::recursive_mutex> guard(FMutex);
  ResetEvent(FDataEv);
  // Node by node, so that a long queue does not recurse in the destructors.
  while (FHead) FHead = std::move(FHead->NextNode);
  FTail = nullptr;
  FDataSize.store(0);
  FEmpty.store(true);
  FInFlight = false;
  SetEvent(FEmptyEv);
  FEventsShowData = false;
  FEventsShowEmpty = true;
}

void TWriteQueue::UpdateEvents() {
  // Only changes cost a system call.
  const auto show = [](HANDLE event, bool& shown, bool value) {
    if (value == shown) return;
    shown = value;
    if (value)
      SetEvent(event);
    else
      ResetEvent(event);
  };
  const bool data = FHead != nullptr;
  show(FEmptyEv, FEventsShowEmpty, !data && !FInFlight);
  show(FDataEv, FEventsShowData, data);
}

// --- TFastMemStream --------------------------------------------------------------------

TFastMemDevice::TFastMemDevice() { open(QIODevice::ReadWrite | QIODevice::Unbuffered); }

TFastMemDevice::~TFastMemDevice() = default;

void TFastMemDevice::SetCapacity(int64_t NewCapacity) {
  if (NewCapacity > 0) NewCapacity += NewCapacity < 0x10000 ? 0xFFFF : NewCapacity / 4;
  if (NewCapacity == FCapacity) return;
  if (NewCapacity <= 0) NewCapacity = 0;
  FMemory.Resize(static_cast<size_t>(NewCapacity));  // zero-filled as it grows
  FCapacity = NewCapacity;
  FSize = std::min(FSize, FCapacity);
}

void TFastMemDevice::Clear() {
  SetCapacity(0);
  FSize = 0;
  seek(0);
}

void TFastMemDevice::Empty() {
  FSize = 0;
  seek(0);
}

qint64 TFastMemDevice::readData(char* data, qint64 maxSize) {
  const qint64 n = std::min<qint64>(maxSize, FSize - pos());
  if (n <= 0) return 0;
  std::memcpy(data, FMemory.Data() + pos(), static_cast<size_t>(n));
  return n;
}

qint64 TFastMemDevice::writeData(const char* data, qint64 size) {
  const int64_t end = pos() + size;
  if (end > FCapacity) SetCapacity(end);
  std::memcpy(FMemory.Data() + pos(), data, static_cast<size_t>(size));
  FSize = std::max(FSize, end);
  return size;
}

TFastMemStream::TFastMemStream() : TStream(nullptr) { FDevice = &FMem; }

void TFastMemStream::Clear() {
  FMem.Clear();
  FPosition = 0;
}

void TFastMemStream::Empty() {
  FMem.Empty();
  FPosition = 0;
}

// --- TPipeMultiMsg ---------------------------------------------------------------------

TPipeMultiMsg::TPipeMultiMsg() { CreateTempStream(); }

TPipeMultiMsg::~TPipeMultiMsg() {
  FStream.reset();
  FFile.reset();
  if (FHandle >= 0) ::close(FHandle);  // the file had no name: it goes now
}

// An unnamed file in the temporary folder: nothing can be put in its place
// between making and opening it.
void TPipeMultiMsg::CreateTempStream() {
  // Qt gives "" for a temporary folder that does not exist.
  const QByteArray dir = QFile::encodeName(QDir::tempPath());
  int fd = dir.isEmpty() ? -1 : ::open(dir.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && !dir.isEmpty()) {
    QByteArray name = dir + "/PMMXXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.constData());
  }
  if (fd >= 0) {
    auto file = std::make_unique<QFile>();
    if (file->open(fd, QIODevice::ReadWrite | QIODevice::Unbuffered, QFileDevice::DontCloseHandle)) {
      FHandle = fd;
      FStream = std::make_unique<TStream>(file.get());
      FFile = std::move(file);
      return;
    }
    ::close(fd);
  }
  FHandle = -1;
  FStream = std::make_unique<TFastMemStream>();
}
