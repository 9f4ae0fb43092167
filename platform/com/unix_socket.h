// Unix-domain sockets, wake events and file locks of the component layer (all close-on-exec).
// Listen, connect, peer checks, non-blocking and blocking sends and polling; no child process ever holds one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::com_socket {

// A listening socket bound at path (mode 0600), or -1. Its backlog is the most the system allows (SOMAXCONN), so
// that a burst of connects waits in the kernel rather than being held back in its connect. The path must not exist, and its folder must be this
// user's alone (checked through a descriptor of the folder, which the bind then goes through).
int Listen(const std::string& path);

// How long a connect waits at most for room in a listener's backlog unless told otherwise.
constexpr uint32_t kConnectWaitMs = 5000;
// Connected: fd is set. NobodyListening: the file is missing, or a stale socket that no process listens on.
// TimedOut: one listens but took no connection within the wait (its backlog stayed full: it is stopped or does not
// accept). Failed: this process could not try (no descriptor or memory for a socket, a path it may not reach); it
// says nothing about the listener.
enum class ConnectResult { Connected, NobodyListening, TimedOut, Failed };
// Connects to the socket at path, waiting at most timeoutMs for the listener's backlog to take the connection;
// on Failed, error (when given) is the system's error number.
ConnectResult Connect(const std::string& path, int& fd, uint32_t timeoutMs = kConnectWaitMs, int* error = nullptr);

// The next connection of a listening socket, or -1 (also when interrupted by Shutdown of the listener) with
// the system's error number in error when given.
int Accept(int listenFd, int* error = nullptr);

// A descriptor that holds nothing (of /dev/null), kept to be given up when the process has no other; -1 on failure.
int OpenSpareDescriptor();
// Whether an error number of Accept says that the process (or the system) has no descriptor left.
bool IsOutOfDescriptors(int error);

// True when the peer process runs as this process's user; its process id (as PeerProcess) with it when asked.
bool PeerIsSameUser(int fd, int32_t* process = nullptr);
// The process id of the peer as the kernel recorded it when the connection was made; 0 when it cannot be had.
int32_t PeerProcess(int fd);

// Sends what it can without waiting: the count sent (0 when the socket is full), or -1 when the connection is
// broken. Never raises SIGPIPE.
int64_t SendSome(int fd, const uint8_t* bytes, size_t size);
// Sends everything, waiting while the socket is full; false when the connection breaks.
bool SendAll(int fd, const uint8_t* bytes, size_t size);
// Receives what is there, waiting for at least one byte: the count, 0 at the peer's end, -1 on failure.
int64_t Receive(int fd, uint8_t* buffer, size_t size);

// Receives what is there without waiting: the count, 0 at the peer's end, -1 on failure, kNothingYet when no
// byte waits.
constexpr int64_t kNothingYet = -2;
int64_t ReceiveNow(int fd, uint8_t* buffer, size_t size);

// Ends both directions so that a thread blocked on the socket wakes up; the descriptor stays open.
void Shutdown(int fd);
void Close(int fd);

// A counter descriptor that polls readable once signalled, until cleared.
int MakeWakeEvent();
void SignalWake(int fd);
void ClearWake(int fd);

enum PollBits : uint32_t { kReadable = 1, kWritable = 2, kHangUp = 4 };
// Waits (timeoutMs < 0: without bound) for the socket (wanting read, and write when wantWrite) or the wake
// event. Answers the socket's bits; wakeSignalled tells whether the wake event fired.
uint32_t PollSocket(int fd, bool wantWrite, int wakeFd, int timeoutMs, bool& wakeSignalled);
// The same without asking to read: bytes from the peer neither wake the wait nor show in the bits (kWritable and
// kHangUp only).
uint32_t PollSocketWithoutReading(int fd, bool wantWrite, int wakeFd, int timeoutMs, bool& wakeSignalled);

// Takes an exclusive lock on the file at path (created 0600 when missing, in a folder checked as Listen checks
// it) without waiting: the locked descriptor, -1 when another process holds the lock or the file cannot be
// opened (busy says which).
int LockFile(const std::string& path, bool& busy);

bool RemoveFile(const std::string& path);

// Two connected sockets (for measurements and tests).
bool MakeSocketPair(int& a, int& b);

}  // namespace platform::com_socket
