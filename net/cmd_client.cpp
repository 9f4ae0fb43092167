// One station's command-server connection: greeting, receive thread, frame cutting and the keep-alive watchdog.
#include "net/cmd_client.h"

#include <cstdio>
#include <utility>

#include <boost/system/system_error.hpp>

#include "core/log_file.h"
#include "core/logger.h"
#include "platform/clock.h"

namespace {

constexpr const char* kModule = "CmdClient";
constexpr std::string_view kFrameEnd = "[/]";
constexpr std::string_view kCommand = "[cmd]";
constexpr std::string_view kSession = "[sid]";
constexpr std::string_view kUser = "[uid]";
constexpr const char* kSocketLog = "pomly_socket.log";
constexpr uint32_t kIdleSleepMs = 1;
constexpr uint32_t kWatchdogSleepMs = 1000;

// The receive thread of the client whose thread this is, so that Stop can tell it is called from that thread.
thread_local const CmdClient* t_receiveOwner = nullptr;

// Forwards to the logger under this module's name, and drops the message when there is no logger.
template <class... Args>
void Log(uint32_t code, const char* format, Args... args) {
  if (JEX_Logger* logger = JEX_Logger::Instance()) logger->Log(kModule, code, format, args...);
}

std::string StationText(uint32_t stationId) { return std::to_string(stationId); }

}  // namespace

// Cuts the two ids out of the greeting. For "[sid]12[uid]7[/]" the session text starts at 5 and
// "[uid]" is at 7, giving "12"; the user text runs from 12 to the frame end at 13, giving "7".
// Without a frame end the user id takes the rest. When either tag is missing it returns false and
// leaves both outputs untouched.
bool ParseGreeting(std::string_view reply, std::string& sessionId, std::string& userId) {
  const size_t session = reply.find(kSession);
  const size_t user = reply.find(kUser);
  if (session == std::string_view::npos || user == std::string_view::npos) return false;
  const size_t sessionStart = session + kSession.size();
  // "[uid]" in front of "[sid]" leaves the session id empty.
  sessionId = user >= sessionStart ? std::string(reply.substr(sessionStart, user - sessionStart)) : std::string();
  const size_t userStart = user + kUser.size();
  const size_t userEnd = reply.find(kFrameEnd, userStart);
  userId = std::string(reply.substr(userStart, userEnd == std::string_view::npos ? std::string_view::npos
                                                                                : userEnd - userStart));
  return true;
}

CmdClient::CmdClient(JEX_INetClock* clock)
    : m_clock(clock != nullptr ? *clock : SystemNetClock()), m_connectionId(NextConnectionId()) {}

// The threads use this object and its socket entry, so they are joined before the entry is
// released. ReapRetired(true) waits for every retired receive thread, so destruction must happen
// on some other thread.
CmdClient::~CmdClient() {
  Stop();
  ReapRetired(true);
  if (JEX_SocketManager* sockets = JEX_SocketManager::Instance()) sockets->Release(m_connectionId);
}

void CmdClient::SetServiceUrl(const std::string& url) {
  std::lock_guard<std::mutex> lock(m_textLock);
  m_serviceUrl = url;
}

std::string CmdClient::ServiceUrl() const {
  std::lock_guard<std::mutex> lock(m_textLock);
  return m_serviceUrl;
}

void CmdClient::ReportDisconnected() {
  // The pointer is loaded once, so the null test and the call see the same observer.
  if (ICmdObserver* observer = m_observer.load()) observer->OnDisconnected(StationText(m_stationId.load()).c_str());
}

// Connects and greets on the caller's thread. Nothing is read after the greeting until
// StartThreads runs; text that arrived behind the greeting waits in m_greetingRest for the receive
// thread.
bool CmdClient::Connect(const std::string& host, const std::string& port, const std::string& station) {
  {
    std::lock_guard<std::mutex> lock(m_textLock);
    m_name = station;
  }
  m_pending.clear();
  m_greetingRest.clear();
  // An earlier Stop or watchdog leaves these flags set, and the new receive thread would end at
  // once on them. m_abort is not reset here: while it is set, no connection is tried.
  m_stop.store(0);
  m_ownerStop.store(false);

  JEX_SocketManager* sockets = JEX_SocketManager::Instance();
  std::string reply;
  bool connected = false;
  try {
    // The socket manager's Connect gives a false value on success, hence the negation.
    if (sockets != nullptr && m_abort.load() == 0 && !sockets->Connect(host, port, m_connectionId, &m_abort)) {
      m_running.store(true);
      reply = sockets->Handshake(m_connectionId, m_greetingRest, &m_abort);
      connected = true;
    }
  } catch (const boost::system::system_error&) {
    connected = false;
  }
  // Tested before the connected flag, because giving up can also surface as a failed connect,
  // which would be reported as a loss.
  if (m_abort.load() == 1) {
    // Given up by the owner, whose own end of the log-in says so: no loss to report.
    if (sockets != nullptr) JEX_SocketManager::CloseEntry(sockets->GetSocket(m_connectionId));
    m_running.store(false);
    m_greetingRest.clear();
    return false;
  }
  if (!connected) {
    const std::string url = ServiceUrl();
    Log(305, "%s", url.c_str());
    m_running.store(false);
    ReportDisconnected();
    return false;
  }

  // Reaching this point means connected is true, which needs a socket manager, so sockets is used
  // without a null test from here on.
  std::string sessionId;
  std::string userId;
  // A greeting that named no session and user, or that the time-out cut short, leaves nothing to read from.
  if (!ParseGreeting(reply, sessionId, userId) || !sockets->GetSocket(m_connectionId).is_open()) {
    JEX_SocketManager::CloseEntry(sockets->GetSocket(m_connectionId));
    m_running.store(false);
    m_greetingRest.clear();
    return false;
  }

  m_greetedAt.store(m_clock.Tick());
  if (ICmdObserver* observer = m_observer.load()) observer->OnConnected(station.c_str(), userId.c_str(), sessionId.c_str());
  return true;
}

// Call after a successful Connect. The receive thread idles until m_registered is set at the end,
// so it reads nothing before its handle is stored and the silence timer has started.
bool CmdClient::StartThreads() {
  // Called from the client's own receive thread, during a reconnect, it reaps only threads that
  // have finished; waiting for all would make the thread wait for itself.
  ReapRetired(t_receiveOwner != this);
  std::lock_guard<std::mutex> lock(m_threadLock);
  auto thread = std::make_unique<platform::Thread>();
  // Shared between the thread's lambda and the handle. It turns true once ReceiveThread has
  // returned, so a join after that is brief.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  if (!thread->Start("CmdReceive", [this, finished] {
        ReceiveThread(this);
        finished->store(true);
      })) {
    return false;
  }
  m_receive = {std::move(thread), std::move(finished)};
  // Silence counts from here, not from whenever the watchdog thread gets to run.
  m_lastReceive.store(m_clock.Tick());
  // An alive time of 0 means no watchdog. If the watchdog cannot start, the client still runs,
  // without silence detection.
  if (m_aliveTime.load() != 0) {
    m_watchdog = std::make_unique<platform::Thread>();
    if (!m_watchdog->Start("CmdWatchdog", [this] { KeepAliveWatchdog(this); })) m_watchdog.reset();
  }
  m_registered.store(true);
  return true;
}

// Ends both threads without a loss report. m_ownerStop is set before m_stop, so a receive thread
// that sees the stop byte also sees that the owner set it.
void CmdClient::Stop() {
  m_ownerStop.store(true);
  m_stop.store(1);
  m_registered.store(false);
  m_running.store(false);

  ReceiveHandle receive;
  std::unique_ptr<platform::Thread> watchdog;
  {
    // The handles are taken out under the lock but joined outside it. A receive thread in the
    // middle of a report may need this lock to reconnect, and joining while holding it would
    // deadlock.
    std::lock_guard<std::mutex> lock(m_threadLock);
    receive = std::move(m_receive);
    watchdog = std::move(m_watchdog);
  }
  if (watchdog) watchdog->Join();
  if (!receive.thread) return;
  if (t_receiveOwner == this) {
    // The receive thread is reconnecting from its own report; it ends once that report returns.
    std::lock_guard<std::mutex> lock(m_threadLock);
    m_retired.push_back(std::move(receive));
    return;
  }
  receive.thread->Join();
}

// Joins retired receive threads: every one when all is true, otherwise those that have set their
// finished flag. The joins happen after the lock is released.
void CmdClient::ReapRetired(bool all) {
  std::vector<ReceiveHandle> done;
  {
    std::lock_guard<std::mutex> lock(m_threadLock);
    for (auto it = m_retired.begin(); it != m_retired.end();) {
      if (all || it->finished->load()) {
        done.push_back(std::move(*it));
        it = m_retired.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (ReceiveHandle& handle : done) handle.thread->Join();
}

// Appends the non-empty pieces to list and keeps what is already there. "a;;b;" split at ";" adds
// "a" and "b".
void CmdClient::SplitTokens(std::string_view text, std::string_view separators, std::vector<std::string>& list) {
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find_first_of(separators, start);
    const size_t stop = end == std::string_view::npos ? text.size() : end;
    if (stop > start) list.emplace_back(text.substr(start, stop - start));
    start = stop + 1;
  }
}

// Adds the text to what is pending and cuts out each complete frame. After "x[cmd]a;b[/][cmd]c"
// the lines are "a" and "b", and "[cmd]c" waits for its frame end. A frame without "[cmd]" is
// skipped, as is anything in front of the tag.
void CmdClient::DispatchFrames(std::string_view text) {
  m_pending.append(text);
  std::string name;
  {
    std::lock_guard<std::mutex> lock(m_textLock);
    name = m_name;
  }
  std::vector<std::string> lines;
  size_t frameStart = 0;
  for (;;) {
    const size_t end = m_pending.find(kFrameEnd, frameStart);
    if (end == std::string::npos) break;
    // A view into m_pending, valid only until the erase below; SplitTokens copies the pieces out
    // before that.
    const std::string_view frame(m_pending.data() + frameStart, end - frameStart);
    const size_t command = frame.find(kCommand);
    if (command != std::string_view::npos) SplitTokens(frame.substr(command + kCommand.size()), ";", lines);
    frameStart = end + kFrameEnd.size();
  }
  m_pending.erase(0, frameStart);
  // Checked after the complete frames are gone, so the limit applies to the unfinished tail alone,
  // however much arrived at once.
  if (m_pending.size() > kMaxPendingText) {
    Log(300, "Dropped %zu bytes without a frame end", m_pending.size());
    m_pending.clear();
  }
  ICmdObserver* observer = m_observer.load();
  if (observer == nullptr) return;
  // Called with no lock held and with m_pending already settled.
  for (const std::string& line : lines) observer->OnServerCommand(name.c_str(), line.c_str());
}

// Writes one line per received text, with fields padded to two digits: month 3, day 7 gives
// "03:07". The precision is a minimum, so a longer year is not cut.
void CmdClient::LogSocketText(const std::string& text) {
  const platform::LocalTime t = platform::Now();
  char prefix[64];
  const int length = std::snprintf(prefix, sizeof(prefix), "[%2.2d:%2.2d:%2.2d]:[%2.2d:%2.2d:%2.2d]: ", t.month,
                                   t.day, t.year, t.hour, t.minute, t.second);
  std::string line(prefix, length > 0 ? static_cast<size_t>(length) : 0);
  line += text;
  line += '\n';
  AppendToCappedFile(kSocketLog, line);
}

// Body of the receive thread. It waits for registration, hands on the greeting's leftover text,
// then reads and dispatches until it is stopped or the connection is lost.
void CmdClient::ReceiveThread(CmdClient* client) {
  t_receiveOwner = client;
  JEX_SocketManager* sockets = JEX_SocketManager::Instance();
  auto stopped = [client] { return !client->m_running.load() || client->m_stop.load() == 1; };
  bool lost = false;
  bool greeted = false;
  while (client->m_running.load()) {
    if (!client->m_registered.load()) {
      client->m_clock.Sleep(kIdleSleepMs, stopped);
      continue;
    }
    if (!greeted) {
      greeted = true;
      // Goes before the first read, because this text arrived earlier and may hold the start of a
      // frame that the next read completes.
      if (!client->m_greetingRest.empty()) client->DispatchFrames(std::exchange(client->m_greetingRest, {}));
    }
    std::string text;
    try {
      // A missing socket manager takes the same path as a lost connection.
      if (sockets == nullptr) throw boost::system::system_error(boost::asio::error::not_connected);
      text = sockets->Read(client->m_connectionId, &client->m_stop);
    } catch (const boost::system::system_error&) {
      lost = true;
      break;
    }
    if (text.empty()) {
      client->m_clock.Sleep(kIdleSleepMs, stopped);
      continue;
    }
    client->DispatchFrames(text);
    // Any received bytes count as a sign of life, even when they complete no frame.
    client->m_lastReceive.store(client->m_clock.Tick());
    client->LogSocketText(text);
  }
  // Cleared before the report, since the observer may reconnect from inside it, and the new
  // connection must not begin with old text.
  client->m_pending.clear();
  // A stop byte the owner did not set is the watchdog's: the connection fell silent.
  if ((lost || client->m_stop.load() == 1) && !client->m_ownerStop.load()) client->ReportDisconnected();
  t_receiveOwner = nullptr;
}

// Compares the time since the last receive with the allowed silence about once a second, so a loss
// can be noticed up to roughly a second late. It leaves m_ownerStop alone, which is how the
// receive thread knows to report.
void CmdClient::KeepAliveWatchdog(CmdClient* client) {
  auto stopped = [client] { return !client->m_running.load() || client->m_stop.load() == 1; };
  while (!stopped()) {
    if (client->m_registered.load()) {
      const uint32_t silent = client->m_clock.Tick() - client->m_lastReceive.load();
      const int64_t alive = client->m_aliveTime.load();
      // 64 bits, so that no AliveTime can wrap the limit.
      if (static_cast<int64_t>(silent) >= alive + kAliveGraceMs) {
        // The reading thread notices the stop byte, closes its socket itself and reports the loss.
        client->m_stop.store(1);
        client->m_running.store(false);
        return;
      }
    }
    client->m_clock.Sleep(kWatchdogSleepMs, stopped);
  }
}
