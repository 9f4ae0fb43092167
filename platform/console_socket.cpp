// The developer console's socket: one same-user peer, console text out, typed words in, a wake event for shut-down.
#include "platform/console_socket.h"

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/file.h"
#include "platform/roots.h"
#include "platform/runtime_folder.h"
#include "platform/socket_address.h"

namespace platform {

namespace {

// How long a write waits for a peer that does not read before the text is dropped.
constexpr int kWriteWaitMs = 200;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// True when some program listens at the socket path.
bool SomeoneListens(const SocketAddress& address) {
  const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  const bool connected = connect(probe, address.Get(), address.Size()) == 0;
  close(probe);
  return connected;
}

bool PeerIsSameUser(int fd) {
  ucred credentials;
  socklen_t size = sizeof(credentials);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof(credentials)) return false;
  return credentials.uid == geteuid();
}

// Sends all of the text unless the peer stops reading for kWriteWaitMs or goes; false then.
bool SendText(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t sent = send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      text.remove_prefix(static_cast<size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd entry{fd, POLLOUT, 0};
      if (poll(&entry, 1, kWriteWaitMs) > 0 && (entry.revents & POLLOUT) != 0) continue;
    }
    return false;
  }
  return true;
}

}  // namespace

std::string ConsoleSocketPath() { return RootPath(Root::Runtime) + "/console"; }

// ---- Words ----

void ConsoleWordSplitter::Feed(std::string_view text) { m_pending.append(text); }

bool ConsoleWordSplitter::Next(std::string& word) {
  size_t start = 0;
  while (start < m_pending.size() && IsSpace(m_pending[start])) ++start;
  size_t end = start;
  while (end < m_pending.size() && end - start < m_maxLength && !IsSpace(m_pending[end])) ++end;
  const bool complete = end - start == m_maxLength || end < m_pending.size() || (m_ended && end > start);
  if (!complete) {
    m_pending.erase(0, start);  // only the word in progress stays
    m_ended = false;            // an ended input is drained: what comes next is new input
    return false;
  }
  word.assign(m_pending, start, end - start);
  m_pending.erase(0, end);
  return true;
}

void ConsoleWordSplitter::Clear() {
  m_pending.clear();
  m_ended = false;
}

// ---- The endpoint ----

ConsoleEndpoint::~ConsoleEndpoint() {
  Shutdown();
  Release();
}

bool ConsoleEndpoint::Open(const std::string& path, const std::string& greeting) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_open || m_listen >= 0) return false;
  // Another user who may write to the socket's folder could put a socket of their own in its place.
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0 && !MakePrivateFolder(path.substr(0, slash))) return false;
  const SocketAddress address(path);
  if (!address.Valid()) return false;
  // A socket file nobody listens on is what an ended program left; a live one belongs to another console.
  struct stat info;
  if (lstat(path.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode) || SomeoneListens(address)) return false;
    unlink(path.c_str());
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0 || bind(fd, address.Get(), address.Size()) != 0 ||
      chmod(path.c_str(), 0600) != 0 || listen(fd, 4) != 0) {
    if (wake >= 0) close(wake);
    close(fd);
    return false;
  }
  m_listen = fd;
  m_wake = wake;
  m_path = path;
  m_greeting = greeting;
  m_open = true;
  m_words.Clear();
  return true;
}

void ConsoleEndpoint::Shutdown() {
  std::lock_guard<std::mutex> hold(m_lock);
  if (!m_open) return;
  m_open = false;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t wrote = write(m_wake, &one, sizeof(one));
  if (m_peer >= 0) shutdown(m_peer, SHUT_RDWR);
  shutdown(m_listen, SHUT_RDWR);
  unlink(m_path.c_str());
}

void ConsoleEndpoint::Release() {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_open) return;
  for (int* fd : {&m_peer, &m_listen, &m_wake}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

bool ConsoleEndpoint::IsOpen() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_open;
}

void ConsoleEndpoint::AttachPeer(int fd) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_peer = fd;
  if (!SendText(fd, m_greeting)) shutdown(fd, SHUT_RDWR);
}

void ConsoleEndpoint::DetachPeer() {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_peer >= 0) close(m_peer);
  m_peer = -1;
}

bool ConsoleEndpoint::ReadWord(std::string& word) {
  int listenFd;
  int wakeFd;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_open) return false;
    listenFd = m_listen;
    wakeFd = m_wake;
  }
  for (;;) {
    if (m_words.Next(word)) return true;
    int peer;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      if (!m_open) return false;
      peer = m_peer;
    }
    // One peer at a time: while one is attached, the next waits in the listen queue for its turn.
    pollfd entries[3] = {{wakeFd, POLLIN, 0}, {peer >= 0 ? -1 : listenFd, POLLIN, 0}, {peer, POLLIN, 0}};
    const int ready = poll(entries, peer >= 0 ? 3 : 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (entries[0].revents != 0) return false;
    if (peer >= 0 && entries[2].revents != 0) {
      char buffer[512];
      const ssize_t got = recv(peer, buffer, sizeof(buffer), MSG_DONTWAIT);
      if (got > 0) {
        m_words.Feed(std::string_view(buffer, static_cast<size_t>(got)));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
        // The peer went: what it typed last still counts (the loop's head hands it out); the next peer starts
        // afresh.
        m_words.EndOfInput();
        DetachPeer();
      }
    }
    if ((entries[1].revents & POLLIN) != 0) {
      const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        // Only this user's programs may type into the engine.
        if (!PeerIsSameUser(fd)) {
          close(fd);
        } else {
          AttachPeer(fd);
        }
      }
    }
  }
}

void ConsoleEndpoint::Write(std::string_view text) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (!m_open || m_peer < 0) return;
  // A peer that stops reading is cut off; the reader then sees it go.
  if (!SendText(m_peer, text)) shutdown(m_peer, SHUT_RDWR);
}

}  // namespace platform
