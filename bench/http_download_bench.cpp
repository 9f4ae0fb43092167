// HTTP download of a 64 MiB file over loopback: HttpLoader against libcurl fetching the same file from the same server.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include "net/http_loader.h"
#include "net/socket_manager.h"
#include "platform/file.h"
#include "tests/net/http_test_server.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Serves one in-memory body from a loopback server and downloads it in turn with HttpLoader and
// libcurl, both writing into one temporary folder. The shared setup must exist before either
// download, since it sets the working directory, starts the server and initialises libcurl. Each
// download function times its own transfer, then checks the result and byte count and throws on a
// mismatch, so a failed transfer does not enter the totals.
constexpr size_t kBodySize = 64u * 1024 * 1024;

// One server, one folder and one socket registry for the whole run; HttpLoader writes into the current directory.
struct Setup {
  Setup() : folder(fs::temp_directory_path() / ("pomly-http-bench-" + std::to_string(Clock::now().time_since_epoch().count()))) {
    fs::create_directories(folder);
    platform::SetCurrentDirectory(folder.string());
    auto bytes = std::make_shared<std::string>(kBodySize, '\0');
    // Fills the body with a repeatable, varying pattern by keeping bits 24 to 31 of the product:
    // index 0 gives 0x00, index 1 gives 0x9E and index 2 gives 0x3C.
    for (size_t i = 0; i < bytes->size(); ++i) (*bytes)[i] = static_cast<char>((i * 2654435761u) >> 24);
    body = bytes;
    server = std::make_unique<pomly_test::LoopbackHttpServer>(
        [this](const std::string&) {
          // The length is stated by hand because the reply is made with an empty body and the real
          // one is attached as the tail.
          pomly_test::HttpReply reply = pomly_test::MakeReply(
              "HTTP/1.1 200 OK", {"Content-Length: " + std::to_string(kBodySize), "Connection: close"}, "");
          reply.tail = body;
          return reply;
        },
        std::chrono::hours(1));
    curl_global_init(CURL_GLOBAL_DEFAULT);
  }
  ~Setup() {
    // The handler reads body through this object, so the server goes first, before the folder and
    // the members are torn down.
    server.reset();
    std::error_code ec;
    fs::remove_all(folder, ec);
  }

  fs::path folder;
  std::shared_ptr<const std::string> body;
  std::unique_ptr<pomly_test::LoopbackHttpServer> server;
  JEX_SocketManager sockets;
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double DownloadWithHttpLoader(Setup& setup, HttpLoader& loader) {
  const Clock::time_point start = Clock::now();
  const bool done = loader.Download("big.bin", "pomly.bin", "127.0.0.1", std::to_string(setup.server->Port()));
  const double seconds = SecondsSince(start);
  // One loader serves every iteration, so this check needs Received() to count the current
  // download alone.
  if (!done || loader.Received() != kBodySize) throw std::runtime_error("HttpLoader download failed");
  return seconds;
}

size_t WriteToFile(char* data, size_t size, size_t count, void* user) {
  const platform::FileHandle file = *static_cast<platform::FileHandle*>(user);
  // Returning 0 for a non-empty block differs from the size offered, which makes libcurl stop the
  // transfer with an error.
  return platform::FileWrite(file, data, size * count) < 0 ? 0 : size * count;
}

double DownloadWithCurl(Setup& setup) {
  platform::UniqueFile file(platform::FileOpen((setup.folder / "curl.bin").string(), platform::OpenMode::CreateWrite));
  platform::FileHandle handle = file.Get();
  CURL* curl = curl_easy_init();
  const std::string url = "http://127.0.0.1:" + std::to_string(setup.server->Port()) + "/big.bin";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // The asterisk turns proxies off for all hosts, so a proxy set in the environment cannot come
  // between the client and the loopback server.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToFile);
  // libcurl keeps this address and passes it to each write callback, so handle must outlive the
  // transfer.
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &handle);
  const Clock::time_point start = Clock::now();
  const CURLcode result = curl_easy_perform(curl);
  const double seconds = SecondsSince(start);
  curl_off_t received = 0;
  // The count has to be read before the cleanup frees the handle.
  curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &received);
  curl_easy_cleanup(curl);
  if (result != CURLE_OK || static_cast<size_t>(received) != kBodySize) throw std::runtime_error("curl download failed");
  return seconds;
}

// Each iteration fetches the file once with each client; the iteration's time is HttpLoader's.
void BM_HttpDownload64MiB(benchmark::State& state) {
  Setup& setup = TheSetup();
  HttpLoader loader;
  double loaderSeconds = 0;
  double curlSeconds = 0;
  for (auto _ : state) {
    const double ours = DownloadWithHttpLoader(setup, loader);
    curlSeconds += DownloadWithCurl(setup);
    loaderSeconds += ours;
    state.SetIterationTime(ours);
  }
  // Megabytes here are units of 1e6 bytes: ten iterations of 67.108864 MB make about 671 MB.
  const double megabytes = static_cast<double>(kBodySize) * static_cast<double>(state.iterations()) / 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(kBodySize) * state.iterations());
  state.counters["HttpLoader_MBps"] = megabytes / loaderSeconds;
  state.counters["curl_MBps"] = megabytes / curlSeconds;
  state.counters["speed_ratio"] = curlSeconds / loaderSeconds;  // above 1: HttpLoader is the faster
}
BENCHMARK(BM_HttpDownload64MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
