// The engine driver of the engine program's tests: a client in a process of its own, running the lines it is given.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/engine_server/engine_program.h"
#include "tests/support/temp_dir.h"

namespace server_test {

class Driver {
 public:
  explicit Driver(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    pomly_test::WriteFileBytes(m_in, text);
    platform::SpawnProcess(Tools() + "/pomly_engine_driver", {"--in", m_in, "--out", m_out}, &m_pid);
  }
  ~Driver() {
    Quit();
    int code = 0;
    if (m_pid != 0 && platform::WaitProcess(m_pid, 30000, &code) != platform::WaitResult::Exited) {
      platform::KillProcess(m_pid);
      platform::WaitProcess(m_pid, 10000, &code);
    }
  }

  // One more line for the driver to run.
  void Append(const std::string& line) { std::ofstream(m_in, std::ios::app) << line << "\n"; }
  // The answer of the first result of `method`; empty while there is none.
  std::string Answer(const std::string& method) {
    std::istringstream out(pomly_test::ReadFileBytes(m_out));
    std::string line;
    while (std::getline(out, line)) {
      std::istringstream words(line);
      std::string word, name, hr, answer;
      if (words >> word >> name >> hr && word == "result" && name == method) {
        std::getline(words >> std::ws, answer);
        return answer;
      }
    }
    return {};
  }
  // How many messages named `name` its window has received (and pulled, as a page does).
  size_t Received(const std::string& name) {
    std::istringstream out(pomly_test::ReadFileBytes(m_out));
    std::string line;
    size_t count = 0;
    while (std::getline(out, line)) count += line.rfind("message " + name + " ", 0) == 0 ? 1 : 0;
    return count;
  }
  // Ends the driver's run, which closes its connection; the driver is waited for when it goes.
  void Quit() {
    if (!m_quit) std::ofstream(m_in, std::ios::app) << "Quit\n";
    m_quit = true;
  }
  // Appends a line for the driver to run.
  void Send(const std::string& line) { std::ofstream(m_in, std::ios::app) << line << "\n"; }
  // The answers of the first `count` results of `method`, in order; fewer when they did not come within a minute.
  std::vector<std::string> Answers(const std::string& method, size_t count) {
    std::vector<std::string> answers;
    WaitUntil([&] {
      answers.clear();
      std::istringstream out(pomly_test::ReadFileBytes(m_out));
      std::string line;
      while (std::getline(out, line)) {
        std::istringstream words(line);
        std::string word, name, hr, answer;
        if (words >> word >> name >> hr >> answer && word == "result" && name == method) answers.push_back(answer);
      }
      return answers.size() >= count;
    });
    return answers;
  }
  // "<method> <HRESULT>" of the first `count` results, in order; fewer when they did not come within a minute.
  std::vector<std::string> Results(size_t count) {
    std::vector<std::string> results;
    WaitUntil([&] {
      results.clear();
      std::istringstream out(pomly_test::ReadFileBytes(m_out));
      std::string word, method, hr;
      while (out >> word) {
        if (word == "result" && out >> method >> hr) results.push_back(method + " " + hr);
      }
      return results.size() >= count;
    });
    return results;
  }

 private:
  pomly_test::TempDir m_folder;
  std::string m_in = m_folder.File("in.txt");
  std::string m_out = m_folder.File("out.txt");
  platform::ProcessId m_pid = 0;
  bool m_quit = false;
};

}  // namespace server_test
