// The loopback HTTP peer of the fuzz targets that fetch several files: each GET is answered with the file the
// current input set under its path (the query left out, "%20" read as a space), or 404 when there is none.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "tests/net/http_test_server.h"

namespace pomly_fuzz {

class FileHttpPeer {
 public:
  // The one peer of the process, made on first use; it stays until the process ends, as fuzz runs never wind down.
  static FileHttpPeer& Instance() {
    static auto* peer = new FileHttpPeer();
    return *peer;
  }

  // The files by path ("/folder/name").
  void SetFiles(std::map<std::string, std::string> files) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_files = std::move(files);
  }
  // "http://127.0.0.1:<port>".
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(m_http.Port()); }

 private:
  FileHttpPeer()
      : m_http([this](const std::string& request) { return Answer(request); }, std::chrono::hours(24 * 365), 0) {}

  pomly_test::HttpReply Answer(const std::string& request) {
    const size_t start = request.find(' ');
    const size_t end = start == std::string::npos ? std::string::npos : request.find(' ', start + 1);
    const std::string target = end == std::string::npos ? std::string() : request.substr(start + 1, end - start - 1);
    std::string path;
    for (size_t i = 0; i < target.size() && target[i] != '?'; ++i) {
      if (target.compare(i, 3, "%20") == 0) {
        path += ' ';
        i += 2;
      } else {
        path += target[i];
      }
    }
    std::lock_guard<std::mutex> hold(m_lock);
    const auto found = m_files.find(path);
    if (found == m_files.end()) return pomly_test::MakeReply("HTTP/1.1 404 Not Found", {"Content-Length: 0"}, "");
    return pomly_test::MakeReply("HTTP/1.1 200 OK", {"Content-Length: " + std::to_string(found->second.size())},
                                 found->second);
  }

  // Declared before the server, whose thread reads them from its first request on.
  std::mutex m_lock;
  std::map<std::string, std::string> m_files;
  pomly_test::LoopbackHttpServer m_http;
};

}  // namespace pomly_fuzz
