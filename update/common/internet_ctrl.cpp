// The update server's HTTP session: status texts as the updater logs them, bodies saved in 4 KiB blocks.
#include "update/common/internet_ctrl.h"

#include "platform/file.h"
#include "platform/machine_state.h"

namespace update {

// Runs one HTTP session through which update files are fetched to disk. Open must succeed first,
// then OpenUrl starts a request and SaveToFile drains its body; without a session these calls
// return false. The log and the keepGoing flag are borrowed pointers that may be null and
// otherwise must outlive this object. Clearing the flag stops transfers through the callback
// handed to the session.
WInternetCtrl::WInternetCtrl(std::string agent, UpdateLog* log, const std::atomic<bool>* keepGoing,
                             platform::HttpTimeouts timeouts)
    : m_agent(std::move(agent)), m_log(log), m_keepGoing(keepGoing), m_timeouts(timeouts) {}

WInternetCtrl::~WInternetCtrl() {
  CloseRequest();
  CloseSession();
}

void WInternetCtrl::Log(const std::string& line) {
  if (m_log != nullptr) m_log->Write(line);
}

bool WInternetCtrl::Open() {
  auto session = std::make_unique<platform::HttpSession>();
  if (!session->Open(m_agent, m_timeouts)) return false;
  // Replaced only after the new session has opened, so a failed Open leaves an earlier session in
  // use.
  m_session = std::move(session);
  return true;
}

bool WInternetCtrl::OpenUrl(const std::string& url) {
  if (m_session == nullptr) return false;
  bool canonical = false;
  const std::string sent = platform::CanonicalizeHttpUrl(url, &canonical);
  // The limit applies to the canonical form, which is what gets sent and can differ in length from
  // the URL passed in.
  if (!canonical || sent.size() > 1024) return false;
  const int status = m_session->Start(sent, [this] { return StopAsked(); });
  // Zero stands for no HTTP status at all; the session's error text is then logged, cut to 256
  // characters.
  if (status == 0) {
    if (!m_session->ErrorText().empty()) Log(m_session->ErrorText().substr(0, 256));
    return false;
  }
  if (status == 200) return true;
  if (status == 404) {
    Log("Can't connect to Update Server.");
  } else {
    Log("ERROR HTTP code" + std::to_string(status));
  }
  return false;
}

void WInternetCtrl::CloseSession() { m_session.reset(); }

void WInternetCtrl::CloseRequest() {
  if (m_session != nullptr) m_session->EndRequest();
}

bool WInternetCtrl::SaveToFile(const std::string& path) {
  if (m_session == nullptr || !m_session->HasRequest()) return false;
  platform::UniqueFile file(platform::FileOpen(path, platform::OpenMode::CreateWrite, 0644));
  if (!file.IsOpen()) return false;
  char block[kDownloadBlockSize];
  const platform::HttpStop stop = [this] { return StopAsked(); };
  while (true) {
    if (StopAsked()) return false;
    const int64_t got = m_session->Read(block, sizeof block, stop);
    if (got < 0) return false;
    // Zero bytes mark the end of the body, and only this path ends the request. After a false
    // return it stays with the session until CloseRequest or CloseSession.
    if (got == 0) {
      file.Reset();
      m_session->EndRequest();
      return true;
    }
    if (platform::FileWrite(file.Get(), block, static_cast<size_t>(got)) != got) return false;
  }
}

bool WInternetCtrl::IsConnected() {
  return m_session != nullptr && platform::IsMachineOnline(platform::HttpUrlHost(m_agent));
}

bool WInternetCtrl::HasRequest() const { return m_session != nullptr && m_session->HasRequest(); }

}  // namespace update
