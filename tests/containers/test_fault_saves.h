#pragma once
// A save under one of the faults the safe file can inject.

#include "platform/core/SafeFile.h"

// Every operation the safe file can be made to fail.
inline constexpr FileFault::Op kFaultOps[] = {FileFault::Op::Write, FileFault::Op::Sync, FileFault::Op::Rename};

struct TFaultSave {
  int Result = -1;
  bool Fired = false;
};

// save() with the count-th call of op failing: its result, and whether
// that call came at all.
template <class TSave>
TFaultSave SaveWithFault(FileFault::Op op, int count, TSave save) {
  FileFault::TScopedFault fault(op, count);
  TFaultSave r;
  r.Result = save();
  r.Fired = fault.Fired();
  return r;
}
