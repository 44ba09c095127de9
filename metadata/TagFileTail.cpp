/*
 * Swaps the end of a stream for new bytes, using one write, resize and sync sequence both for the
 * new tail and for putting the old one back.
 */
#include "metadata/TagFileTail.h"

#include "platform/core/SafeFile.h"

#include <QFileDevice>
#include <unistd.h>

namespace {
bool Sync(TStream& file) {
  auto* device = qobject_cast<QFileDevice*>(file.Device());
  if (!device) return true;
  return !FileFault::Fail(FileFault::Op::Sync) && ::fsync(device->handle()) == 0;
}

bool WriteTail(TStream& file, int64_t position, const QByteArray& tail) {
  file.SetPosition(position);
  // SetSize cuts off what is left of a longer old tail: 32 bytes over 128 shorten the file by 96.
  return file.WriteBuffer(tail) && file.SetSize(position + tail.size()) && Sync(file);
}
}  // namespace

bool ReplaceTail(TStream& file, int64_t position, const QByteArray& newTail) {
  const int64_t oldSize = file.Size();
  if (position < 0 || position > oldSize) return false;
  file.SetPosition(position);
  const QByteArray oldTail = file.ReadBytes(oldSize - position);
  // A short read ends here, before anything is written.
  if (oldTail.size() != oldSize - position) return false;
  if (WriteTail(file, position, newTail)) return true;
  WriteTail(file, position, oldTail);
  return false;
}
