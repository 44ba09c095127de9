#pragma once
// The layer's global state, for its own sources.

#include "platform/audio/BassInternal.h"

#include <chrono>
#include <memory>

namespace vvaudio {

class TDevice;

// false (error BASS_ERROR_INIT) before BASS_Init.
bool LayerInitialised();
std::shared_ptr<TDevice> CurrentDevice();
int BufferMs();

DWORD NewHandle();
// Gives the channel its handle and makes it reachable.
DWORD RegisterChannel(const std::shared_ptr<TChannel>& ch);
// Null (error BASS_ERROR_HANDLE) for an unknown or freed handle.
std::shared_ptr<TChannel> FindChannel(DWORD handle);
// Detaches a channel from its mixer and the device and releases it.
bool FreeChannel(DWORD handle);
// Lets encoders of a freed channel finish on their own, without waiting.
void ReleaseEncoders(std::vector<std::shared_ptr<TEncoder>> encoders);
// Waits up to ms for the encoders that ReleaseEncoders let go to have
// ended, which from now on end within their bounds; true when none is
// left.
bool WaitForReleasedEncoders(std::chrono::milliseconds ms);
// Pulls a decoding channel on the calling thread, running the callbacks
// its render finds.
int64_t PullDecoding(const std::shared_ptr<TChannel>& ch, float* out, int64_t frames, bool& ended);

}  // namespace vvaudio
