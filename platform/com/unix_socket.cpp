// Unix-domain sockets, wake events and file locks of the component layer.
#include "platform/com/unix_socket.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/runtime_folder.h"
#include "platform/socket_address.h"

namespace platform::com_socket {

namespace {

// The folder of path opened and checked (see OpenPrivateFolder), and the name in it; -1 when the folder is
// refused or path names no file in a folder.
int OpenFolderOf(const std::string& path, std::string& name) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return -1;
  name = path.substr(slash + 1);
  return OpenPrivateFolder(slash == 0 ? std::string("/") : path.substr(0, slash));
}

}  // namespace

int Listen(const std::string& path) {
  // The socket is made in the folder as it was checked, through its descriptor: a folder put at the path after
  // the check (another user's, or a link to one) gets nothing of ours.
  std::string name;
  const int folder = OpenFolderOf(path, name);
  if (folder < 0) return -1;
  const SocketAddress address(PathInFolder(folder, name));
  int fd = address.Valid() ? socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
  // The folder of the socket is this user's alone (0700); the file's own bits are narrowed as well.
  if (fd >= 0 && (bind(fd, address.Get(), address.Size()) != 0 || fchmodat(folder, name.c_str(), 0600, 0) != 0 ||
                  listen(fd, SOMAXCONN) != 0)) {
    close(fd);
    fd = -1;
  }
  close(folder);
  return fd;
}

ConnectResult Connect(const std::string& path, int& fd, uint32_t timeoutMs, int* error) {
  const auto failed = [error](int number) {
    if (error != nullptr) *error = number;
    return ConnectResult::Failed;
  };
  errno = 0;
  const SocketAddress address(path);
  // A long path is reached through a descriptor of its folder, which may be missing or not to be had.
  if (!address.Valid()) {
    if (errno == ENOENT) return ConnectResult::NobodyListening;
    return failed(errno != 0 ? errno : ENAMETOOLONG);
  }
  const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return failed(errno);
  // A listener whose backlog is full holds a blocking connect until it takes one: the send time-out bounds that
  // wait (after it the connect fails with EAGAIN), and is taken off again once connected.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int result = -1;
  int number = 0;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    const int64_t micros = std::max<int64_t>(left.count(), 1);
    timeval wait{static_cast<time_t>(micros / 1000000), static_cast<suseconds_t>(micros % 1000000)};
    if (setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof(wait)) != 0) {
      number = errno;
      break;
    }
    result = connect(s, address.Get(), address.Size());
    number = errno;
    if (result == 0 || number != EINTR || std::chrono::steady_clock::now() >= deadline) break;
  }
  if (result != 0) {
    close(s);
    if (number == ENOENT || number == ECONNREFUSED) return ConnectResult::NobodyListening;
    if (number == EAGAIN || number == EWOULDBLOCK || number == EINTR) return ConnectResult::TimedOut;
    return failed(number);
  }
  const timeval none{0, 0};
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof(none));
  fd = s;
  return ConnectResult::Connected;
}

int Accept(int listenFd, int* error) {
  for (;;) {
    const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (error != nullptr) *error = errno;
    return -1;
  }
}

int OpenSpareDescriptor() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

bool IsOutOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

bool PeerIsSameUser(int fd, int32_t* process) {
  ucred credentials;
  socklen_t size = sizeof(credentials);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof(credentials)) return false;
  if (process != nullptr) *process = credentials.pid;
  return credentials.uid == geteuid();
}

int32_t PeerProcess(int fd) {
  ucred credentials;
  socklen_t size = sizeof(credentials);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof(credentials)) return 0;
  return credentials.pid;
}

int64_t SendSome(int fd, const uint8_t* bytes, size_t size) {
  for (;;) {
    const ssize_t sent = send(fd, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) return sent;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
  }
}

bool SendAll(int fd, const uint8_t* bytes, size_t size) {
  while (size != 0) {
    const ssize_t sent = send(fd, bytes, size, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd entry{fd, POLLOUT, 0};
        poll(&entry, 1, -1);
        continue;
      }
      return false;
    }
    bytes += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

int64_t Receive(int fd, uint8_t* buffer, size_t size) {
  for (;;) {
    const ssize_t got = recv(fd, buffer, size, 0);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd entry{fd, POLLIN, 0};
      poll(&entry, 1, -1);
      continue;
    }
    return -1;
  }
}

int64_t ReceiveNow(int fd, uint8_t* buffer, size_t size) {
  for (;;) {
    const ssize_t got = recv(fd, buffer, size, MSG_DONTWAIT);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    return (errno == EAGAIN || errno == EWOULDBLOCK) ? kNothingYet : -1;
  }
}

void Shutdown(int fd) {
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

void Close(int fd) {
  if (fd >= 0) close(fd);
}

int MakeWakeEvent() { return eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

void SignalWake(int fd) {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof(one));
}

void ClearWake(int fd) {
  uint64_t value = 0;
  [[maybe_unused]] const ssize_t got = read(fd, &value, sizeof(value));
}

namespace {

// Waits for the socket's events (poll's bits) or the wake event; the socket's bits in PollBits.
uint32_t PollFor(int fd, short events, int wakeFd, int timeoutMs, bool& wakeSignalled) {
  pollfd entries[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
  const nfds_t count = wakeFd >= 0 ? 2 : 1;
  wakeSignalled = false;
  int ready;
  do {
    ready = poll(entries, count, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return 0;
  uint32_t bits = 0;
  if (entries[0].revents & POLLIN) bits |= kReadable;
  if (entries[0].revents & POLLOUT) bits |= kWritable;
  if (entries[0].revents & (POLLHUP | POLLERR | POLLNVAL)) bits |= kHangUp;
  wakeSignalled = count == 2 && (entries[1].revents & POLLIN) != 0;
  return bits;
}

}  // namespace

uint32_t PollSocket(int fd, bool wantWrite, int wakeFd, int timeoutMs, bool& wakeSignalled) {
  return PollFor(fd, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), wakeFd, timeoutMs, wakeSignalled);
}

uint32_t PollSocketWithoutReading(int fd, bool wantWrite, int wakeFd, int timeoutMs, bool& wakeSignalled) {
  return PollFor(fd, static_cast<short>(wantWrite ? POLLOUT : 0), wakeFd, timeoutMs, wakeSignalled);
}

int LockFile(const std::string& path, bool& busy) {
  busy = false;
  // Made in the folder as it was checked (as the socket is), never through a link, never waiting on a FIFO.
  std::string name;
  const int folder = OpenFolderOf(path, name);
  if (folder < 0) return -1;
  const int fd = openat(folder, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  close(folder);
  if (fd < 0) return -1;
  // A lock file someone else made or may write to is not ours to hold.
  if (!IsPrivateFile(fd)) {
    close(fd);
    return -1;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    busy = errno == EWOULDBLOCK;
    close(fd);
    return -1;
  }
  return fd;
}

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0 || errno == ENOENT; }

bool MakeSocketPair(int& a, int& b) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
  a = fds[0];
  b = fds[1];
  return true;
}

}  // namespace platform::com_socket
