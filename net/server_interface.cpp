// The client of one station: session log-in with retries over the endpoint list, the command-server connect, and
// the channel, unregistration and profile calls.
#include "net/server_interface.h"

#include <cmath>
#include <locale>
#include <sstream>

#include "core/error_event_sink.h"
#include "core/logger.h"
#include "core/text_convert.h"
#include "net/soap_runtime.h"

namespace {

constexpr const char* kModule = "CmdClient";
// BeginLoginLocked puts this in place of an empty profile, so a log-in request never carries an
// empty profile text.
constexpr const char* kEmptyProfile = "</Profile>";

// A line without arguments goes out as text, so no caller's words are ever read as a format.
template <class... Args>
void Log(uint32_t code, const char* format, Args... args) {
  JEX_Logger* logger = JEX_Logger::Instance();
  if (logger == nullptr) return;
  if constexpr (sizeof...(Args) == 0) {
    logger->Log(kModule, code, "%s", format);
  } else {
    logger->Log(kModule, code, format, args...);
  }
}

// Unlike Log, this hands the format on as it is even without arguments, so it must be a literal
// and variable text must go in as an argument.
template <class... Args>
void LogToFile(uint32_t code, const char* format, Args... args) {
  if (JEX_Logger* logger = JEX_Logger::Instance()) logger->LogToFile(kModule, code, format, args...);
}

// Service error codes of a refused log-in that the page hears about, with the event each one posts.
struct LoginRefusal {
  int32_t errorCode;
  uint32_t event;
};
// A refusal whose code is not listed here, -1 among them, is logged as 304 but posts no event of
// its own.
constexpr LoginRefusal kLoginRefusals[] = {{1, 307}, {2, 308}, {3, 309}, {99, 310}};

// Returns at least one piece, even for an empty text, so the endpoint count that DrawEndpoint
// divides by is never 0. Neighbouring spaces are not merged: "a", two spaces and "b" give "a", ""
// and "b".
std::vector<std::string> SplitAtSpaces(const std::string& text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    const size_t space = text.find(' ', start);
    pieces.push_back(text.substr(start, space == std::string::npos ? std::string::npos : space - start));
    if (space == std::string::npos) return pieces;
    start = space + 1;
  }
}

// Pieces between ";" with runs of separators merged; a leading or trailing ";" still leaves one empty piece there.
std::vector<std::string> SplitChannels(const std::string& text) {
  // Worked example: ";1;;2;" gives "", "1", "2" and "". The empty pieces later read as channel 0
  // in ChannelNumber.
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    const size_t separator = text.find(';', start);
    pieces.push_back(text.substr(start, separator == std::string::npos ? std::string::npos : separator - start));
    if (separator == std::string::npos) return pieces;
    start = text.find_first_not_of(';', separator);
    if (start == std::string::npos) {
      pieces.emplace_back();
      return pieces;
    }
  }
}

// Standard stream extraction of a signed 32-bit number; 0 when nothing parses.
int32_t ChannelNumber(const std::string& text) {
  std::istringstream in(text);
  // The classic locale keeps a global locale with digit grouping from changing what counts as a
  // number.
  in.imbue(std::locale::classic());
  int32_t value = 0;
  // Extraction stops at the first character that does not fit, so "12abc" gives 12. A number
  // beyond 32 bits sets the fail bit and gives 0, just as "abc" does.
  if (!(in >> value)) return 0;
  return value;
}

// The result refers either to the caller's string or to the static empty one. Text from a SOAP
// answer must therefore be copied before EndSoapCall, as the callers here do.
const std::string& TextOr(const std::string* text) {
  static const std::string kEmpty;
  return text != nullptr ? *text : kEmpty;
}

}  // namespace

std::string IntToString(int32_t value) { return std::to_string(value); }

// A null clock means the system clock here, and the same pointer, null included, goes on to the
// command client. The tick seeds the endpoint draw, so an injected clock also fixes the order in
// which endpoints are tried.
JEXServerInterface::JEXServerInterface(ICmdObserver* observer, const std::string& urlList, JEX_INetClock* clock)
    : m_clock(clock != nullptr ? *clock : SystemNetClock()),
      m_cmd(std::make_unique<CmdClient>(clock)),
      m_observer(observer),
      m_endpoints(SplitAtSpaces(urlList)),
      m_random(m_clock.Tick()) {
  // Texts travel as UTF-8 both ways; without this the runtime would re-encode each byte of a UTF-8 profile.
  soap_set_mode(&m_proxy, SOAP_C_UTFSTRING);
  // Repeated before every call with the settings of that moment, so a changed network timeout
  // takes effect from the next call on.
  ConfigureSoapContext(&m_proxy, CurrentNetSettings().networkTimeoutMs);
  if (observer != nullptr) m_cmd->SetObserver(observer);
}

JEXServerInterface::~JEXServerInterface() {
  // Must come before the lock below: a log-in holds m_operation through all its tries and pauses,
  // and only this flag cuts them short.
  m_abort.store(true);
  {
    // A reconnect in progress sees the abort flag and ends within one delay.
    std::lock_guard<std::mutex> lock(m_operation);
  }
  m_cmd.reset();
  EndSoapCall(&m_proxy);
}

// Takes no lock, because the operation it has to interrupt is holding m_operation. The flag goes
// up first, so a retry loop whose call is broken off finds it set and does not start another try.
void JEXServerInterface::Abort() {
  m_abort.store(true);
  AbortSoapCalls(&m_proxy);
  m_cmd->Abort();
}

void JEXServerInterface::SetObserver(ICmdObserver* observer) {
  m_observer = observer;
  if (observer != nullptr) m_cmd->SetObserver(observer);
}

void JEXServerInterface::RemoveObserver(ICmdObserver* observer) {
  m_observer = observer;
  m_cmd->SetObserver(nullptr);
}

// The session id has its own lock because m_operation can stay held for a whole log-in with its
// pauses; setting or reading the id never waits for that.
void JEXServerInterface::SetSessionId(const std::string& sessionId) {
  std::lock_guard<std::mutex> lock(m_sessionLock);
  m_sessionId = sessionId;
}

std::string JEXServerInterface::SessionId() const {
  std::lock_guard<std::mutex> lock(m_sessionLock);
  return m_sessionId;
}

// Range and NaN are settled before the cast, since converting a double that does not fit into an
// int32_t is undefined. Fractions below the cap are cut, so 0.9 becomes 0.
int32_t JEXServerInterface::AliveTimeOf(double keepAlive) {
  if (std::isnan(keepAlive) || keepAlive <= 0) return 0;
  if (keepAlive >= kMaxAliveTime) return kMaxAliveTime;
  return static_cast<int32_t>(keepAlive);
}

// May return early when stopping, without saying so; callers have to test Stopping() again before
// they go on.
void JEXServerInterface::Delay(uint32_t milliseconds) {
  m_clock.Sleep(milliseconds, [this] { return Stopping(); });
}

// Draws at random but never the same index twice running while there is a choice. With three
// endpoints and index 1 used last, a draw of 7 (7 % 3 = 1) is thrown away and 8 (8 % 3 = 2) is
// taken. The size test keeps a single endpoint from looping forever. Uses shared state, so
// m_operation must be held.
size_t JEXServerInterface::DrawEndpoint() {
  size_t index = m_random() % m_endpoints.size();
  while (m_endpoints.size() > 1 && static_cast<int32_t>(index) == m_lastIndex) index = m_random() % m_endpoints.size();
  m_lastIndex = static_cast<int32_t>(index);
  return index;
}

// out points into host instead of owning the text, so the caller must keep host alive until its
// SOAP call has returned. An address absent from the log-in answer goes out as null, distinct from
// an empty one.
void JEXServerInterface::FillCommandServer(JEXWebService_::JEXWebService__CommandServer& out,
                                           std::string& host) const {
  host = m_commandServer.host;
  out.ExternalIP = m_commandServer.hasHost ? &host : nullptr;
  out.Port = m_commandServer.port;
  out.SendingPort = m_commandServer.sendingPort;
  out.Active = m_commandServer.active;
}

// Blocks through all tries and the pauses between them, with m_operation held throughout; TryLogin
// is the form that leaves the waiting to the caller.
uint32_t JEXServerInterface::Login(uint32_t stationId, const std::u16string& profile, const std::string& deviceCaps,
                                   const std::string& clientVersion, bool force) {
  std::lock_guard<std::mutex> lock(m_operation);
  return LoginLocked(stationId, profile, deviceCaps, clientVersion, force);
}

// Makes at most one try per call. On kLoginTryAgain the caller waits pauseMs itself, with
// m_operation free, and calls again with first false; the other arguments are then ignored in
// favour of those stored by the first call. Once a log-in has ended, a further call with first
// false finds no tries left and fails.
uint32_t JEXServerInterface::TryLogin(uint32_t stationId, const std::u16string& profile,
                                      const std::string& deviceCaps, const std::string& clientVersion, bool first,
                                      uint32_t& pauseMs) {
  pauseMs = 0;
  std::lock_guard<std::mutex> lock(m_operation);
  if (first) {
    // Only an accepted log-in makes a later one a no-op; a failed one may be tried again.
    if (m_loginAccepted) return kLoginOk;
    BeginLoginLocked(stationId, profile, deviceCaps, clientVersion);
  }
  return TryLoginLocked(pauseMs);
}

uint32_t JEXServerInterface::LoginLocked(uint32_t stationId, const std::u16string& profile,
                                         const std::string& deviceCaps, const std::string& clientVersion, bool force) {
  // Only an accepted log-in makes a later one without force a no-op; a failed one may be tried again.
  if (!force && m_loginAccepted) return kLoginOk;
  BeginLoginLocked(stationId, profile, deviceCaps, clientVersion);
  for (;;) {
    uint32_t pauseMs = 0;
    const uint32_t result = TryLoginLocked(pauseMs);
    if (result != kLoginTryAgain) return result;
    Delay(pauseMs);
  }
}

void JEXServerInterface::BeginLoginLocked(uint32_t stationId, const std::u16string& profile,
                                          const std::string& deviceCaps, const std::string& clientVersion) {
  m_stationId = stationId;
  m_cmd->SetStationId(stationId);
  m_profile = profile.empty() ? Utf8ToWide(kEmptyProfile) : profile;
  // Reconnect passes these very members in as arguments, so this can be a self-assignment, which
  // std::string allows.
  m_deviceCaps = deviceCaps;
  m_clientVersion = clientVersion;
  // One snapshot fixes the number of tries and the pause for the whole log-in. A connectRetry of 2
  // gives three tries with at most two pauses between them.
  const NetSettings settings = CurrentNetSettings();
  // Taken in 32 bits on purpose: CONNECTRETRY 0xFFFFFFFF (-1) means no try at all.
  m_triesLeft = static_cast<uint32_t>(settings.connectRetry + 1u);
  m_connectDelayMs = settings.connectDelayMs;
  // A log-in that ends before its first try then reports an empty URL, not one from an earlier
  // log-in.
  m_lastTryUrl.clear();
}

// One complete try: draw an endpoint, call the service, store its answer, connect to the command
// server it names. Needs m_operation held and BeginLoginLocked run before. pauseMs is non-zero
// only together with kLoginTryAgain.
uint32_t JEXServerInterface::TryLoginLocked(uint32_t& pauseMs) {
  pauseMs = 0;
  // The flag is up for exactly the length of one try and falls on every return path. Reconnect
  // reads it without the lock and gives up at once when it is set.
  struct InLogin {
    std::atomic<bool>& flag;
    explicit InLogin(std::atomic<bool>& f) : flag(f) { flag.store(true); }
    ~InLogin() { flag.store(false); }
  } inLogin(m_inLogin);

  // Ends the log-in for good: with the count at 0, later tries fail at once too. Its 304 comes on
  // top of the one a failed service call has already reported for its own URL.
  const auto failed = [this] {
    m_triesLeft = 0;
    Log(304, "%s", m_lastTryUrl.c_str());
    PostSinkStationErrorEvent(m_stationId, 304, m_lastTryUrl);
    return kLoginFailed;
  };
  // After a failed try: the pause, or the end of the log-in when none is left (no pause follows the last try).
  const auto tryAgain = [this, &pauseMs, &failed] {
    if (m_triesLeft == 0 || Stopping()) return failed();
    pauseMs = m_connectDelayMs;
    return kLoginTryAgain;
  };
  if (m_triesLeft == 0 || Stopping()) return failed();
  --m_triesLeft;

  std::string profileUtf8 = WideToUtf8(m_profile);
  std::string version = m_clientVersion;
  std::string caps = m_deviceCaps;
  ConfigureSoapContext(&m_proxy, CurrentNetSettings().networkTimeoutMs);
  const std::string url = m_endpoints[DrawEndpoint()];
  m_lastTryUrl = url;
  // Kept in a member because soap_endpoint holds only a raw pointer to the text, and because
  // Register, Unregister and UpdateProfile later call the same endpoint that took the log-in.
  m_endpoint = url;
  m_proxy.soap_endpoint = m_endpoint.c_str();
  m_cmd->SetServiceUrl(url);

  JEXWebService_::_JEXWebService__Login request;
  request.clientVersion = &version;
  request.profile = &profileUtf8;
  request.deviceCap = &caps;
  JEXWebService_::_JEXWebService__LoginResponse response;
  int error = CheckSoapEndpoint(&m_proxy, m_endpoint);
  if (error == SOAP_OK) error = m_proxy.Login(m_endpoint.c_str(), nullptr, &request, response);
  const JEXWebService_::JEXWebService__LoginResult* result = error == SOAP_OK ? response.LoginResult : nullptr;
  // A call that succeeds but brings no LoginResult is handled like a failed call.
  if (result == nullptr) {
    EndSoapCall(&m_proxy);
    Log(304, "%s", url.c_str());
    PostSinkStationErrorEvent(m_stationId, 304, url);
    return tryAgain();
  }
  if (result->ErrorCode >= 1 || result->ErrorCode == -1) {
    // result points into the SOAP answer, so description and code are copied out before
    // EndSoapCall.
    const std::string description = TextOr(result->Description);
    const int32_t code = result->ErrorCode;
    EndSoapCall(&m_proxy);
    Log(304, "%s [%s]", url.c_str(), description.c_str());
    for (const LoginRefusal& refusal : kLoginRefusals) {
      if (refusal.errorCode == code) PostSinkStationErrorEvent(m_stationId, refusal.event, url);
    }
    return tryAgain();
  }

  // Accepted: what the answer says replaces the stored data even when the connect below fails.
  m_loginChannels.clear();
  // An answer without channels leaves the list empty, and RegisterLocked then refuses every
  // request.
  if (result->Channels != nullptr) m_loginChannels = result->Channels->int_;
  m_groupId = TextOr(result->GroupID);
  m_commandServer = CommandServerRecord{};
  if (const JEXWebService_::JEXWebService__CommandServer* server = result->CommandServer) {
    m_commandServer.hasHost = server->ExternalIP != nullptr;
    m_commandServer.host = TextOr(server->ExternalIP);
    m_commandServer.port = server->Port;
    m_commandServer.sendingPort = server->SendingPort;
    m_commandServer.active = server->Active;
  }
  const int32_t aliveTime = AliveTimeOf(result->KeepAlive);
  EndSoapCall(&m_proxy);
  const std::string host = m_commandServer.host;
  const std::string port = IntToString(m_commandServer.port);
  m_cmd->SetAliveTime(aliveTime);
  Log(300, "CmdServer : %s:%s AliveTime : %d", host.c_str(), port.c_str(), aliveTime);

  // A failed connect uses up a try like a refused log-in does; the next try starts over with the
  // service call, on another endpoint if there is one.
  if (!m_cmd->Connect(host, port, std::to_string(m_stationId))) return tryAgain();
  const std::string connected = "Connected to Command Server " + host + ":" + port;
  RestoreSinkTrayIcon();
  Log(300, "%s", connected.c_str());
  m_triesLeft = 0;
  // Set only here, once both the service and the command server have agreed, so it means connected
  // and not merely answered.
  m_loginAccepted = true;
  return kLoginOk;
}

uint32_t JEXServerInterface::Register(const std::string& channels) {
  std::lock_guard<std::mutex> lock(m_operation);
  return RegisterLocked(channels);
}

// Separate from Register because Reconnect already holds m_operation, which a std::mutex does not
// let the same thread take twice. Sends only channels that the last log-in answer allowed, hands
// the results to the observer, then sees that the receive thread runs.
uint32_t JEXServerInterface::RegisterLocked(const std::string& channels) {
  std::string sessionId = SessionId();
  if (sessionId.empty()) {
    Log(303, "Invalid session ID");
    return kRegisterFailed;
  }
  if (channels.empty()) {
    Log(303, "No channel specified");
    return kRegisterFailed;
  }
  std::vector<int32_t> requested;
  for (const std::string& piece : SplitChannels(channels)) requested.push_back(ChannelNumber(piece));
  if (requested.empty() || m_loginChannels.empty()) {
    Log(303, "Invalid server/user channel list");
    return kRegisterFailed;
  }
  std::string accepted;
  // Keeps the order of the request: "5;7;9" against a log-in list of 7 and 5 gives "5;7;". When
  // nothing matches, the call still goes out with an empty list.
  for (int32_t channel : requested) {
    for (int32_t allowed : m_loginChannels) {
      if (allowed == channel) accepted += IntToString(channel) + ";";
    }
  }

  // The request holds pointers to these locals, so they have to live until the call has returned.
  std::string groupId = m_groupId;
  std::string host;
  JEXWebService_::JEXWebService__CommandServer server;
  FillCommandServer(server, host);
  JEXWebService_::_JEXWebService__Register request;
  request.channelIDs = &accepted;
  request.sessionID = &sessionId;
  request.groupID = &groupId;
  request.cmdServer = &server;
  JEXWebService_::_JEXWebService__RegisterResponse response;
  ConfigureSoapContext(&m_proxy, CurrentNetSettings().networkTimeoutMs);
  int error = CheckSoapEndpoint(&m_proxy, m_endpoint);
  if (error == SOAP_OK) error = m_proxy.Register(m_endpoint.c_str(), nullptr, &request, response);
  if (error != SOAP_OK) {
    EndSoapCall(&m_proxy);
    Log(303, "Soap error with %d", error);
    return kRegisterFailed;
  }
  // Plain copies of the answer, so that the SOAP data can be released before the observer runs.
  struct ChannelResult {
    std::string channel;
    std::string variable;
    bool ok;
  };
  std::vector<ChannelResult> results;
  if (response.RegisterResult != nullptr) {
    for (const JEXWebService_::JEXWebService__RegisterResult* item : response.RegisterResult->RegisterResult) {
      if (item != nullptr) results.push_back({TextOr(item->ChannelID), TextOr(item->Variable), item->ErrorCode == 0});
    }
  }
  EndSoapCall(&m_proxy);
  const std::string station = std::to_string(m_stationId);
  // The observer runs on this thread with m_operation held: a callback that calls Login, Register,
  // Unregister or UpdateProfile on this object would deadlock. The text pointers are good only
  // during the callback.
  if (m_observer != nullptr) {
    for (const ChannelResult& r : results) {
      m_observer->OnRegisterChannelResult(station.c_str(), r.channel.c_str(), r.variable.c_str(), r.ok);
    }
  }
  // Holds the channels asked for, whatever the service said about each one, as the list for the
  // next Reconnect. Reconnect passes this member in as channels, so it may be overwritten only
  // after channels has been split.
  m_registeredChannels = accepted;
  if (!m_cmd->Registered() && !m_cmd->StartThreads()) {
    // Without its receive thread the station would look registered and never hear a command.
    Log(303, "Unable to start the command receive thread");
    return kRegisterFailed;
  }
  return kRegisterOk;
}

uint32_t JEXServerInterface::Unregister(const std::string& channels) {
  std::lock_guard<std::mutex> lock(m_operation);
  std::string sessionId = SessionId();
  // Checked before the channel list, so without a session even an empty list fails; with one, an
  // empty list succeeds without a call.
  if (sessionId.empty()) return kUnregisterFailed;
  if (channels.empty()) return kUnregisterOk;
  std::string text = channels;
  std::string host;
  JEXWebService_::JEXWebService__CommandServer server;
  FillCommandServer(server, host);
  JEXWebService_::_JEXWebService__Unregister request;
  request.channelIDs = &text;
  request.sessionID = &sessionId;
  request.cmdServer = &server;
  JEXWebService_::_JEXWebService__UnregisterResponse response;
  ConfigureSoapContext(&m_proxy, CurrentNetSettings().networkTimeoutMs);
  int error = CheckSoapEndpoint(&m_proxy, m_endpoint);
  if (error == SOAP_OK) error = m_proxy.Unregister(m_endpoint.c_str(), nullptr, &request, response);
  EndSoapCall(&m_proxy);
  if (error != SOAP_OK) return kUnregisterFailed;
  m_registeredChannels.clear();
  return kUnregisterOk;
}

uint32_t JEXServerInterface::UpdateProfile(const std::u16string& profile) {
  std::lock_guard<std::mutex> lock(m_operation);
  std::string sessionId = SessionId();
  if (sessionId.empty()) return kUpdateProfileFailed;
  if (profile.empty()) return kUpdateProfileOk;
  // Stored before the call, so the next reconnect logs in with the new profile even if this update
  // fails.
  m_profile = profile;
  std::string data = WideToUtf8(profile);
  Log(300, "Update Profile");
  // The full profile text goes through LogToFile only; the ordinary log line carries just the
  // title.
  LogToFile(300, "Update Profile \n%s", data.c_str());
  std::string host;
  JEXWebService_::JEXWebService__CommandServer server;
  FillCommandServer(server, host);
  JEXWebService_::_JEXWebService__UpdateProfile request;
  request.sessionID = &sessionId;
  request.data = &data;
  request.cmdServer = &server;
  JEXWebService_::_JEXWebService__UpdateProfileResponse response;
  ConfigureSoapContext(&m_proxy, CurrentNetSettings().networkTimeoutMs);
  int error = CheckSoapEndpoint(&m_proxy, m_endpoint);
  if (error == SOAP_OK) error = m_proxy.UpdateProfile(m_endpoint.c_str(), nullptr, &request, response);
  const std::string result = error == SOAP_OK ? TextOr(response.UpdateProfileResult) : "";
  EndSoapCall(&m_proxy);
  if (error != SOAP_OK) return kUpdateProfileFailed;
  const size_t underscore = m_groupId.find('_');
  // Replaces what stands before the first underscore: group "12_A" with result "34" becomes
  // "34_A". An empty result or a group id without an underscore leaves it as it was.
  if (!result.empty() && underscore != std::string::npos) m_groupId = result + m_groupId.substr(underscore);
  return kUpdateProfileOk;
}

// Drops the old connection, logs in again with the stored station, profile and caps, and registers
// the stored channels. True only if both steps succeed; a log-in try already under way, or a stop,
// makes it return false at once.
bool JEXServerInterface::Reconnect() {
  if (Stopping() || m_inLogin.load()) return false;
  // Never the station's lock: the station's removal holds it while it waits for the very thread that runs this.
  std::unique_lock<std::mutex> lock(m_operation, std::try_to_lock);
  // Polls every 10 ms because a blocking lock could not notice a stop while another operation
  // holds the mutex.
  while (!lock.owns_lock()) {
    if (Stopping()) return false;
    m_clock.Sleep(10, [this] { return Stopping(); });
    lock.try_lock();
  }
  if (Stopping()) return false;
  m_cmd->Stop();
  // A server that greets and hangs up at once would otherwise be logged in to, connected to and reported to the
  // page as fast as the round trips go: a connection that ended within the connect delay waits that delay first.
  const uint32_t delay = CurrentNetSettings().connectDelayMs;
  // The unsigned difference stays right when the tick wraps: greeted at 0xFFFFFFF0 and now at 0x10
  // makes 32 ms. The wait is the full delay, not the rest of it, and a delay of 0 never waits.
  if (m_clock.Tick() - m_cmd->GreetedAt() < delay) {
    Delay(delay);
    if (Stopping()) return false;
  }
  // Forced, since m_loginAccepted is still set from the earlier log-in and would otherwise turn
  // this into a no-op.
  if (LoginLocked(m_stationId, m_profile, m_deviceCaps, m_clientVersion, true) != kLoginOk) return false;
  return RegisterLocked(m_registeredChannels) == kRegisterOk;
}
