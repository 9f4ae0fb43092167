// Fuzz target: an FTP fetch through the file loader, as the import queue makes it. The input's first line is the
// URL after "ftp://127.0.0.1" (the port text and the path), its "PORT" standing for the loopback peer's port
// number; the second line is the partial request ("" for the whole file), the third how many records the loader
// expects (0: progress counts bytes). The rest is the peer's script: control replies up to the first empty line,
// then the file. A URL whose host is not the loopback address is not fetched.
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/text_convert.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/scripted_ftp_peer.h"
#include "loader/file_loader.h"
#include "platform/file.h"

namespace {

std::string_view NextLine(std::string_view& input) {
  const size_t end = input.find('\n');
  const std::string_view line = input.substr(0, end);
  input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
  return line;
}

uint32_t g_reports = 0;

void OnProgress(uint32_t, uint32_t, uint32_t, uint32_t, const char*) { ++g_reports; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pomly_fuzz::FreshMachineRoot();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string url = "ftp://127.0.0.1" + std::string(NextLine(input));
  const std::string partial(NextLine(input));
  const std::string records(NextLine(input));
  const std::string hostText = url.substr(6, url.find('/', 6) - 6);
  if (hostText.substr(0, hostText.find(':')) != "127.0.0.1") return 0;

  pomly_fuzz::ScriptedFtpPeer peer(pomly_fuzz::FtpScriptOf(input));
  if (!peer.Listening()) return 0;
  const size_t port = url.find("PORT");
  if (port != std::string::npos) url.replace(port, 4, std::to_string(peer.Port()));

  FileLoader loader;
  loader.SetProgressCallback(OnProgress, 0, 0);
  loader.SetExpectedRecords(static_cast<uint32_t>(std::strtoul(records.c_str(), nullptr, 10)));
  std::u16string path;
  const int32_t result = loader.Load(url, path, partial);
  peer.Finish();
  if (result == kLoadDone && !path.empty()) platform::DeleteFile(WideToUtf8(path));
  return 0;
}
