// The URL fetcher of scene, playlist and image files: local paths, HTTP and FTP downloads into the data directory.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/http_loader.h"
#include "net/socket_manager.h"
#include "platform/ftp_client.h"

// Results of FileLoader::Load.
inline constexpr int32_t kLoadFailed = 0;    // logged, and for HTTP and bad URLs posted as an error event
inline constexpr int32_t kLoadDone = 1;      // the out path names the local file
inline constexpr int32_t kLoadRedirect = 2;  // the out path holds the absolute http URL to fetch instead

// Scheme of the current fetch.
inline constexpr int32_t kSchemeLocal = 0;
inline constexpr int32_t kSchemeHttp = 1;
inline constexpr int32_t kSchemeFtp = 2;

// Redirects that LoadFollowingRedirects follows before the fetch counts as failed.
inline constexpr uint32_t kMaxHttpRedirects = 10;

// Longest out path, terminator excluded.
inline constexpr size_t kMaxLocalPath = 259;

// The FTP log-in: REG_SZ values of the configuration key, read once when the loader is made. Never logged.
inline constexpr const char* kFtpUserSetting = "FTPUSER";
inline constexpr const char* kFtpPasswordSetting = "FTPPASSWORD";
inline constexpr const char* kDefaultFtpUser = "jex";
inline constexpr const char* kDefaultFtpPassword = "jex";

struct FtpCredentials {
  std::string user = kDefaultFtpUser;
  std::string password = kDefaultFtpPassword;
};

// The settings' values, each falling back to its built-in default when missing.
FtpCredentials ReadFtpCredentials();

// Whether a downloaded file may take this name in the data directory: a plain name (not empty, not "." or "..",
// no '/' or '\', no control character) that is none of the engine's own files (the cache store, the engine's and
// the plug-ins' logs, the device capabilities, the running engines' marks).
bool IsAllowedDownloadName(std::string_view name);

// Resolves a redirect's Location against the URL that answered it. Empty when the target is not an http URL.
std::string ResolveHttpRedirect(std::string_view baseUrl, std::string_view location);

// One per process, owned by the command controller; fetches run on the importer thread one at a time. Only the
// abort flag is written from other threads.
class FileLoader {
 public:
  FileLoader();  // FTP log-in from the settings
  explicit FileLoader(FtpCredentials credentials);
  ~FileLoader();
  FileLoader(const FileLoader&) = delete;
  FileLoader& operator=(const FileLoader&) = delete;

  // Fetches the URL ("file:///", "file://", "http://", "ftp://", prefix in any case). partialRequest, when not
  // empty, asks an HTTP or FTP server for part of a scene file. kLoadDone / kLoadRedirect / kLoadFailed.
  int32_t Load(const std::string& url, std::u16string& outPath, const std::string& partialRequest);

  // Load of a whole file, repeated for each redirect up to kMaxHttpRedirects; never answers kLoadRedirect.
  int32_t LoadFollowingRedirects(const std::string& url, std::u16string& outPath);

  // HTTP step of Load: path after the host's "/", host with an optional ":port", the local file name in and, for
  // kLoadRedirect, the resolved location out.
  int32_t LoadHttp(const std::string& path, const std::string& hostText, std::string& fileName);

  // FTP step of Load: kLoadDone or kLoadFailed.
  int32_t LoadFtp(const std::string& hostText, const std::string& remotePath, const std::string& localName);

  // Sets all seven waits of an FTP transfer to the same value.
  static void SetInternetTimeouts(uint32_t milliseconds, platform::FtpTransfer& transfer);

  // Records of a scene file whose whole 14-byte header has arrived in this block, for progress in records across
  // the blocks of one download; first starts a new download.
  uint32_t CountRecords(const uint8_t* block, uint32_t length, bool first);

  // Callback and its two words for the next fetches.
  void SetProgressCallback(DownloadProgressCallback callback, uint32_t userData, uint32_t context);
  // 0: FTP progress counts bytes; otherwise records against this number.
  void SetExpectedRecords(uint32_t count) { m_expectedRecords = count; }
  // Abandons the download in progress; safe from any thread.
  void Abort() { m_abort.store(1); }
  // A loader that serves one command after another on a thread of its own, next to other such loaders: a cancel
  // stays set until ResetAbort (no download clears it, so one that lands just before a download starts counts),
  // and each downloaded file is written under `stagingPrefix` + its name, so that two downloads of one name at
  // once never write into the same file. Load still answers the final name; StagedPath names where the file lies
  // until the caller moves it there.
  void ServeAsLane(const std::string& stagingPrefix);
  void ResetAbort() {
    m_quietAbort.store(false);
    m_abort.store(0);
  }
  // Abandons the download in progress as Abort does, but tells the page nothing of it: its command gives its lane up
  // and runs again later. Safe from any thread.
  void AbortQuietly() {
    m_quietAbort.store(true);
    m_abort.store(1);
  }
  // Full path of the file the last Load wrote under its staging name; empty when it wrote none (a local path, a
  // failure, a redirect, or no staging).
  const std::string& StagedPath() const { return m_stagedPath; }
  CancelByte& AbortFlag() { return m_abort; }

  // The most bytes one download may bring: what the cache store may hold, and no more than the data directory's
  // disk has free (less a reserve), looked at as each download starts. A download past it is refused (announced
  // sizes before anything is written), its partial file removed and the page told (error event 204). `bytes`
  // replaces that bound (0: the store's and the disk's again).
  void SetDownloadBound(uint64_t bytes) { m_downloadBound = bytes; }
  uint64_t DownloadBound() const;

  int32_t SchemeKind() const { return m_schemeKind; }
  HttpLoader& Http() { return m_http; }

 private:
  void Report(uint32_t done, uint32_t total, const char* text);

  FtpCredentials m_credentials;
  DownloadProgressCallback m_callback = nullptr;
  int32_t m_schemeKind = kSchemeLocal;
  uint32_t m_userData = 0;
  uint32_t m_context = 0;
  uint32_t m_recordsCounted = 0;
  uint32_t m_expectedRecords = 0;
  HttpLoader m_http;
  CancelByte m_abort{0};
  std::atomic<bool> m_quietAbort{false};
  bool m_abortClearedByOwner = false;
  std::string m_stagingPrefix;
  std::string m_stagedPath;
  uint64_t m_downloadBound = 0;

  // CountRecords across the blocks of one download.
  uint32_t m_fileHeaderLeft = 0;
  uint32_t m_payloadLeft = 0;
  uint8_t m_recordHeader[14] = {};
  uint32_t m_recordHeaderHave = 0;
};

// Standard stream extraction of a signed 32-bit number; 0 when nothing parses or it is out of range.
int32_t StringToInt(const std::string& text);
// Decimal text of the value.
std::string UIntToDecimalText(uint32_t value);
