#pragma once
// The names and sockets under the named pipes: "\\.\pipe\NAME" mapped to a
// SOCK_SEQPACKET socket file in a private folder, and the connection checks
// both ends make.

#include "platform/win/WinInternal.h"

#include <string>
#include <sys/un.h>

namespace vvwin::pipes {

struct PipePath {
  std::string Folder;
  std::string Socket;
};

std::string FolderPath();
// A real directory of ours that nobody else may enter.
DWORD CheckFolder(const std::string& folder);
DWORD EnsureFolder(const std::string& folder);
// The name is case-folded and every byte that could leave the folder or
// hide the file is escaped; a name too long for sun_path becomes a hash,
// the same on both sides.
DWORD MapPipeName(const wchar_t* name, PipePath& out);
sockaddr_un SocketAddress(const std::string& path);
bool PeerIsUs(int fd);
DWORD SocketError(int e);
// A connected client socket to path, checked to be served by this user.
int ConnectTo(const std::string& path, DWORD& error);
void SetSendBuffer(int fd);
bool PeerHungUp(int fd);

}  // namespace vvwin::pipes
