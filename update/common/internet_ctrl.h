// Access to the update server: the download session interface and its HTTP implementation.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "platform/http_get.h"
#include "update/common/update_log.h"

namespace update {

// Bytes read from the answer per round.
constexpr size_t kDownloadBlockSize = 4096;

class InternetCtrl {
 public:
  virtual ~InternetCtrl() = default;
  // Opens the session; true when it exists.
  virtual bool Open() = 0;
  // GET of the URL; true only for the status 200.
  virtual bool OpenUrl(const std::string& url) = 0;
  virtual void CloseSession() = 0;
  virtual void CloseRequest() = 0;
  // Writes the body of the open request to the file (replaced). On false what was written stays.
  virtual bool SaveToFile(const std::string& path) = 0;
  // A session exists and the machine is online.
  virtual bool IsConnected() = 0;
  virtual bool HasRequest() const = 0;
};

// The HTTP session of the updater. The agent is the server base URL; log lines go to the updater's log;
// SaveToFile stops once keepGoing (the updater's report-download-errors flag) is clear.
class WInternetCtrl : public InternetCtrl {
 public:
  WInternetCtrl(std::string agent, UpdateLog* log, const std::atomic<bool>* keepGoing,
                platform::HttpTimeouts timeouts = {});
  ~WInternetCtrl() override;

  bool Open() override;
  bool OpenUrl(const std::string& url) override;
  void CloseSession() override;
  void CloseRequest() override;
  bool SaveToFile(const std::string& path) override;
  bool IsConnected() override;
  bool HasRequest() const override;

 private:
  void Log(const std::string& line);
  bool StopAsked() const { return m_keepGoing != nullptr && !m_keepGoing->load(); }

  std::string m_agent;
  UpdateLog* m_log;
  const std::atomic<bool>* m_keepGoing;
  platform::HttpTimeouts m_timeouts;
  std::unique_ptr<platform::HttpSession> m_session;  // null while closed
};

}  // namespace update
