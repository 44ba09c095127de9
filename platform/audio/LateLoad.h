// FFmpeg and libcurl are loaded on first use; this loads them ahead on a
// background thread once the window is up, so that the first play or URL
// request does not wait for the load.  A call that comes first waits for
// it.
#pragma once

void StartLateLoads();
