// Fuzz target: an update server's files (the install list above all) as the update steps fetch, check and act on
// them, on a fresh install folder, from a loopback file server. The input is sections, each opened by a line
// "@@ NAME": the file the server serves under NAME, or, for "installed/NAME", a file already in the install folder
// (the installed list is "installed/PomlyInstall.xml"). Text before the first section holds flags: 'a' runs as an
// administrator, 's' as setup. The key file, when no section gives it, is the true key of the version list.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "fuzz/file_http_peer.h"
#include "fuzz/fuzz_support.h"
#include "platform/file.h"
#include "update/common/file_key.h"
#include "update/common/update_log.h"
#include "update/steps/auto_update.h"

namespace {

using update::UpdateStatus;

constexpr std::string_view kSectionMark = "@@ ";
constexpr std::string_view kInstalledPrefix = "installed/";
constexpr const char* kServerFolder = "/v/";
// Entries past this many are not installed: every registered one waits a tenth of a second per phase.
constexpr size_t kMaxInstalledEntries = 16;

struct Input {
  bool administrator = false;
  bool setup = false;
  std::map<std::string, std::string> served;
  std::map<std::string, std::string> installed;
};

// A file name the harness may write into the install folder: relative, without ".." or empty parts.
bool PlainRelativeName(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.back() == '/') return false;
  size_t start = 0;
  for (;;) {
    const size_t end = name.find('/', start);
    const std::string_view part = name.substr(start, end == std::string_view::npos ? end : end - start);
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos) return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// A file's bytes end before the line break that precedes the next section's line (or the input's last one).
void EndSection(std::string* current) {
  if (current != nullptr && !current->empty() && current->back() == '\n') current->pop_back();
}

Input ReadInput(std::string_view input) {
  Input result;
  std::string* current = nullptr;
  bool first = true;
  while (!input.empty()) {
    const size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end == std::string_view::npos ? input.size() : end + 1);
    input.remove_prefix(line.size());
    if (line.rfind(kSectionMark, 0) == 0) {
      EndSection(current);
      std::string_view name = line.substr(kSectionMark.size());
      if (!name.empty() && name.back() == '\n') name.remove_suffix(1);
      if (name.rfind(kInstalledPrefix, 0) == 0) {
        name.remove_prefix(kInstalledPrefix.size());
        current = PlainRelativeName(name) ? &result.installed[std::string(name)] : nullptr;
      } else {
        current = &result.served[std::string(name)];
      }
      if (current != nullptr) current->clear();
      first = false;
      continue;
    }
    if (first) {
      result.administrator = result.administrator || line.find('a') != std::string_view::npos;
      result.setup = result.setup || line.find('s') != std::string_view::npos;
    } else if (current != nullptr) {
      current->append(line);
    }
  }
  EndSection(current);
  // Programs are never started from what the input gives: a file that reads as one loses its first byte.
  for (auto* files : {&result.served, &result.installed}) {
    for (auto& [name, bytes] : *files) {
      if (bytes.rfind("\x7F" "ELF", 0) == 0) bytes[0] = '\x7E';
    }
  }
  return result;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  platform::CreateDirectories(path.substr(0, path.rfind('/') + 1));
  pomly_fuzz::WriteInput(path, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

struct Quiet : update::DownloadObserver {
  void DownloadStatus(const std::string&) override {}
  void DownloadProgress(size_t, size_t) override {}
};

// The install phases in the updater's order, each over every entry it takes.
void Install(update::JEX_AutoUpdate& steps) {
  const update::FileChecker* list = steps.UpdateList();
  if (list == nullptr) return;
  const size_t count = std::min(list->Count(), kMaxInstalledEntries);
  const auto isFile = [&](size_t i) { return list->Entry(i).kind != update::EntryKind::Reg; };
  const auto isRegistered = [&](size_t i) {
    return list->Entry(i).kind == update::EntryKind::Com || list->Entry(i).kind == update::EntryKind::ActiveX;
  };
  for (size_t i = 0; i < count; ++i) {
    if (isFile(i)) steps.CheckEntryKey(i);
  }
  for (size_t i = 0; i < count; ++i) {
    if (isRegistered(i)) steps.UnregisterOldFiles(i);
  }
  for (size_t i = 0; i < count; ++i) {
    if (isFile(i)) steps.DeleteOldFiles(i);
  }
  for (size_t i = 0; i < count; ++i) {
    if (isFile(i)) steps.CopyNewFiles(i);
  }
  for (size_t i = 0; i < count; ++i) {
    if (isRegistered(i)) steps.RegisterNewFiles(i);
  }
  for (size_t i = 0; i < count; ++i) {
    if (!isFile(i)) steps.UpdateRegistry(i);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pomly_fuzz::FreshMachineRoot();
  const std::string root = pomly_fuzz::DataFile("update/");
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  const std::string temp = root + "temp/";
  const std::string install = root + "install/";
  platform::CreateDirectories(temp);
  platform::CreateDirectories(install);

  Input input = ReadInput(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const auto& [name, bytes] : input.installed) WriteFile(install + name, bytes);
  const char* keyFile = update::kServerFileNames[update::kKeyFile];
  const char* versionList = update::kServerFileNames[update::kVersionList];
  if (input.served.count(keyFile) == 0 && input.served.count(versionList) != 0) {
    const std::string path = root + "version-list";
    WriteFile(path, input.served[versionList]);
    std::string key;
    if (update::MakeFileKey(path, key)) input.served[keyFile] = key;
  }
  std::map<std::string, std::string> served;
  for (auto& [name, bytes] : input.served) served[kServerFolder + name] = std::move(bytes);
  pomly_fuzz::FileHttpPeer& server = pomly_fuzz::FileHttpPeer::Instance();
  server.SetFiles(std::move(served));
  const std::string base = server.Base() + kServerFolder;

  update::UpdateLog log;
  log.SetPath(root + "update.log");
  std::atomic<bool> keepGoing{true};
  auto internet =
      std::make_unique<update::WInternetCtrl>(base, &log, &keepGoing, platform::HttpTimeouts{2000, 2000, 2000});
  internet->Open();
  update::UpdateSettings settings;
  settings.tempFolder = temp;
  settings.installFolder = install;
  settings.serverBase = base;
  settings.administrator = input.administrator;
  settings.setup = input.setup;
  settings.regsvrProgram = root + "no-regsvr";
  settings.programsFolder = root + "programs/";
  update::JEX_AutoUpdate steps(settings, std::move(internet), &log);

  // As the updater's states run them: the key file and version list, the helper programs, the updater itself,
  // the install list, the downloads, the install and the removal of what the new list dropped.
  steps.Download(keyFile);
  steps.Download(versionList);
  steps.CheckVersionListKey();
  steps.CheckKeyFileSignature(false);
  steps.RefreshHelperPrograms();
  if (steps.CheckKey(update::kUpdaterFile) != UpdateStatus::Ok &&
      steps.Download(update::kServerFileNames[update::kUpdaterFile]) == UpdateStatus::Ok &&
      steps.CheckKey(update::kUpdaterFile) == UpdateStatus::Ok) {
    steps.StageNewUpdater();
  }
  if (steps.CheckInstallList() == UpdateStatus::FoundNewVersion) {
    steps.Download(update::kServerFileNames[update::kInstallList]);
    steps.CheckKey(update::kInstallList);
    steps.MakeUpdateList();
    Quiet quiet;
    update::DownloadAllEntries(steps, quiet);
    Install(steps);
    steps.DeleteUnusedFiles();
  }
  steps.DeleteTempFiles();
  return 0;
}
