#pragma once
// Rewriting the end of a file in place (trailer tags such as ID3v1 and
// APEv2).  The bytes before the given position are never touched; the old
// tail is kept in memory and written back when a write, resize or sync
// fails, so a failure leaves the file as it was.

#include "platform/core/Stream.h"

#include <QByteArray>

// Replaces everything from position to the end with newTail.
bool ReplaceTail(TStream& file, int64_t position, const QByteArray& newTail);
