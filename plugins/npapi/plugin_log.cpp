// Naming, rotation and exclusive creation of the plug-in instance logs.
#include "plugins/npapi/plugin_log.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/file_search.h"

namespace npapi {

namespace {

// Keeps a bounded set of log files in a folder and writes text to the newest one. Open closes any
// current log, deletes surplus old ones, then tries names until one can be created exclusively.
// Text and Line write through the handle that Open stored and do nothing while there is none.
constexpr std::string_view kPrefix = "nppomly_";
constexpr int kMaxNameTries = 100;

// Folds only A to Z of name, so prefix itself must be lower case to match.
bool StartsWithoutCase(const std::string& name, std::string_view prefix) {
  if (name.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::string PluginLogName(const platform::LocalTime& utc) {
  char name[64];
  // Zero padding keeps the fields at fixed width, which lets a plain string sort put the logs in
  // time order.
  std::snprintf(name, sizeof name, "nppomly_%4d%02d%02d%02d%02d%02d%03d.log", utc.year, utc.month, utc.day, utc.hour,
                utc.minute, utc.second, utc.millisecond);
  return name;
}

bool PluginLog::Open(const std::string& folder, const platform::LocalTime& utc) {
  Close();
  std::vector<std::string> logs;
  for (std::string& name : platform::FindFilesWithSuffix(folder, ".log")) {
    if (StartsWithoutCase(name, kPrefix)) logs.push_back(std::move(name));
  }
  // The timestamp makes name order the order of creation.
  std::sort(logs.begin(), logs.end());
  // With 13 logs, indexes 0 to 2 are deleted and the loop stops at 13 - 3 = 10. With ten or fewer
  // it stops at once, so the unsigned subtraction cannot wrap.
  for (size_t i = 0; logs.size() - i > kKeptOldLogs; ++i) platform::DeleteFile(folder + logs[i]);

  const std::string name = PluginLogName(utc);
  // Cuts the four characters of ".log" so that a counter can go before the extension.
  const std::string stem = name.substr(0, name.size() - 4);
  for (int attempt = 0; attempt < kMaxNameTries; ++attempt) {
    const std::string path = folder + (attempt == 0 ? name : stem + "_" + std::to_string(attempt) + ".log");
    m_file = platform::FileOpen(path, platform::OpenMode::CreateNew, 0600);
    if (m_file != platform::kNoFile) {
      m_path = path;
      return true;
    }
    if (!platform::FileExists(path)) return false;  // not a clash of names: the folder refuses
  }
  return false;
}

void PluginLog::Text(std::string_view text) {
  if (m_file != platform::kNoFile) platform::FileWrite(m_file, text.data(), text.size());
}

void PluginLog::Line(std::string_view text) {
  if (m_file == platform::kNoFile) return;
  // Joins text and line end so that both go out in a single write call.
  std::string line(text);
  line.push_back('\n');
  platform::FileWrite(m_file, line.data(), line.size());
}

void PluginLog::Close() {
  if (m_file != platform::kNoFile) platform::FileClose(m_file);
  // Resetting the handle lets Open and the destructor call Close again without a second FileClose.
  m_file = platform::kNoFile;
}

}  // namespace npapi
