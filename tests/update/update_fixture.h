// A machine for update tests: install and temporary folders, an update server built from a definition and
// served on loopback (with per-file faults), and the update steps wired to it.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>

#include "platform/file.h"
#include "tests/net/http_test_server.h"
#include "tests/support/temp_dir.h"
#include "tools/update_server_builder.h"
#include "update/common/file_key.h"
#include "update/steps/auto_update.h"

namespace update_test {

enum class Fault { None, NotFound, ServerError, Truncate, Stall };

// Waits of the test sessions: long enough that a loaded machine never looks like a stalled server.
inline const platform::HttpTimeouts kTestTimeouts{10000, 10000, 10000};

// Serves the files of a folder; a fault set for a name replaces its answer.
class UpdateServer {
 public:
  explicit UpdateServer(std::string folder)
      : m_folder(std::move(folder)),
        // It serves for as long as the longest test may take on a slow, loaded machine (the whole run of the
        // programs end to end), not the loopback server's default two minutes.
        m_http([this](const std::string& request) { return Answer(request); }, std::chrono::minutes(30)) {}

  std::string Base() const { return "http://127.0.0.1:" + std::to_string(m_http.Port()) + "/TROQ/static/version/"; }
  void SetFault(const std::string& name, Fault fault) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_faults[name] = fault;
  }
  // How long a stalled answer stays silent before the server closes it.
  void SetStallMs(uint32_t ms) { m_stallMs = ms; }
  // How many requests asked for the name.
  int Requests(const std::string& name) const {
    int count = 0;
    for (const std::string& request : m_http.Requests()) {
      count += request.rfind("GET /TROQ/static/version/" + Escaped(name) + " ", 0) == 0 ? 1 : 0;
    }
    return count;
  }

 private:
  static std::string Escaped(const std::string& name) {
    std::string out;
    for (char c : name) out += c == ' ' ? std::string("%20") : std::string(1, c);
    return out;
  }

  pomly_test::HttpReply Answer(const std::string& request) {
    const size_t start = request.find(' ') + 1;
    std::string path = request.substr(start, request.find(' ', start) - start);
    const std::string prefix = "/TROQ/static/version/";
    if (path.rfind(prefix, 0) != 0) return pomly_test::MakeReply("HTTP/1.1 404 Not Found", {"Content-Length: 0"}, "");
    std::string name;
    for (size_t i = prefix.size(); i < path.size(); ++i) {
      if (path.compare(i, 3, "%20") == 0) {
        name += ' ';
        i += 2;
      } else {
        name += path[i];
      }
    }
    Fault fault = Fault::None;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      if (m_faults.count(name)) fault = m_faults[name];
    }
    const std::shared_ptr<const std::string> bytes =
        name.find('/') == std::string::npos ? Published(name) : nullptr;
    if (fault == Fault::NotFound || bytes == nullptr) {
      return pomly_test::MakeReply("HTTP/1.1 404 Not Found", {"Content-Length: 0"}, "");
    }
    if (fault == Fault::ServerError) {
      return pomly_test::MakeReply("HTTP/1.1 500 Internal Server Error", {"Content-Length: 0"}, "");
    }
    pomly_test::HttpReply reply =
        pomly_test::MakeReply("HTTP/1.1 200 OK", {"Content-Length: " + std::to_string(bytes->size())}, "");
    reply.tail = bytes;
    if (fault == Fault::Truncate || fault == Fault::Stall) reply.sendLimit = reply.bytes.size() + bytes->size() / 2;
    if (fault == Fault::Stall) reply.holdMs = m_stallMs;
    return reply;
  }

  // The file's bytes as last read, read again when the file changed; null when there is no such file.
  std::shared_ptr<const std::string> Published(const std::string& name) {
    const std::string path = m_folder + "/" + name;
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
    const std::pair<int64_t, int64_t> version{info.st_size, info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec};
    {
      std::lock_guard<std::mutex> hold(m_lock);
      const auto found = m_published.find(name);
      if (found != m_published.end() && found->second.first == version) return found->second.second;
    }
    auto bytes = std::make_shared<const std::string>(pomly_test::ReadFileBytes(path));
    std::lock_guard<std::mutex> hold(m_lock);
    m_published[name] = {version, bytes};
    return bytes;
  }

 public:
  // Reads what the folder holds now, so that the first request of a file answers without reading it. A server that
  // reads and copies tens of megabytes while a request waits answers later than a client waits on a loaded
  // machine.
  void ReadPublished() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(m_folder, error)) {
      if (entry.is_regular_file(error)) Published(entry.path().filename().string());
    }
  }

 private:
  std::string m_folder;
  std::map<std::string, std::pair<std::pair<int64_t, int64_t>, std::shared_ptr<const std::string>>> m_published;
  std::mutex m_lock;
  std::map<std::string, Fault> m_faults;
  std::atomic<uint32_t> m_stallMs{3000};
  pomly_test::LoopbackHttpServer m_http;
};

// Built by appending: g++ 12 takes a string made from the literal for an overlapping copy (a false -Wrestrict).
inline std::string StandIn() {
  std::string path;
  path += POMLY_UPDATE_STAND_IN;
  return path;
}

// The stand-in program's bytes (an ELF file that records its starts).
inline const std::string& StandInBytes() {
  static const std::string bytes = pomly_test::ReadFileBytes(StandIn());
  return bytes;
}

// A fresh machine: install, temporary and server folders under one temporary folder.
struct Machine {
  pomly_test::TempDir dir;
  std::string install = dir.Path() + "/install/";
  std::string temp = dir.Path() + "/temp/";
  std::string serverFolder = dir.Path() + "/server";
  std::string regsvr = dir.Path() + "/pomly-regsvr";
  update::UpdateLog log;
  std::atomic<bool> keepGoing{true};
  std::unique_ptr<UpdateServer> server;

  Machine() {
    platform::CreateDirectories(install);
    platform::CreateDirectories(temp);
    platform::CreateDirectories(serverFolder);
    pomly_test::WriteFileBytes(regsvr, StandInBytes());
    chmod(regsvr.c_str(), 0755);
    log.SetPath(dir.File("update.log"));
    server = std::make_unique<UpdateServer>(serverFolder);
  }

  bool Publish(pomly_tools::UpdateServerDefinition definition) {
    definition.keyConstant = update::kBuiltInKeyConstant;
    if (!pomly_tools::BuildUpdateServer(definition, serverFolder)) return false;
    server->ReadPublished();
    return true;
  }

  update::UpdateSettings Settings(bool administrator = true) const {
    update::UpdateSettings settings;
    settings.tempFolder = temp;
    settings.installFolder = install;
    settings.serverBase = server->Base();
    settings.administrator = administrator;
    settings.regsvrProgram = regsvr;
    settings.programsFolder = dir.Path() + "/Programs/ondel/";
    return settings;
  }

  std::unique_ptr<update::JEX_AutoUpdate> Steps(bool administrator = true) {
    auto internet = std::make_unique<update::WInternetCtrl>(server->Base(), &log, &keepGoing, kTestTimeouts);
    internet->Open();
    return std::make_unique<update::JEX_AutoUpdate>(Settings(administrator), std::move(internet), &log);
  }

  std::string Log() const { return pomly_test::ReadFileBytes(dir.File("update.log")); }
  std::string Calls() const { return pomly_test::ReadFileBytes(regsvr + ".calls"); }
};

}  // namespace update_test
