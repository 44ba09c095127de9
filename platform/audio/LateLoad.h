// FFmpeg and libcurl are loaded on first use; this loads them ahead on a
// background thread once the window is up, so that the first play or URL
// request does not wait for the load.  A call that comes first waits for
// it.
#pragma once

void StartLateLoads();

// dlopen of the file that the environment variable envName names (a test
// seam), else of soname; logs under what and returns null on failure.
void* OpenLateLibrary(const char* what, const char* envName, const char* soname);

// dlsym that logs a missing function under what.
void* FindLateSymbol(const char* what, void* lib, const char* name);
