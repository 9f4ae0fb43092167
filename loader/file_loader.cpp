// The URL fetcher: scheme dispatch, local names, HTTP through HttpLoader, FTP through the platform's FTP transfer.
#include "loader/file_loader.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <locale>
#include <sstream>
#include <vector>

#include "core/byte_order.h"
#include "core/config.h"
#include "core/file_layer.h"
#include "core/logger.h"
#include "core/numbers.h"
#include "core/text_convert.h"
#include "core/error_event_sink.h"
#include "loader/cache_store.h"
#include "loader/scene_import.h"
#include "platform/machine_state.h"
#include "platform/file.h"

namespace {

// Turns a URL into a local path, downloading the file first when the scheme is http or ftp. Load
// checks the URL, picks the scheme and hands over to LoadHttp or LoadFtp; a local URL only has its
// path worked out. An HTTP redirect comes back to the caller as a new URL in the out path, and
// LoadFollowingRedirects feeds it into Load again, so each hop passes the same checks. Both
// transports are given the same cancel flag, m_abort, and the same size limit from DownloadBound.
// Failures are logged, and many are also posted to the error event sink.
constexpr const char* kModule = "FileLoader";
// The size field of a record header, a little-endian i32; a size of 0 or below carries no payload.
constexpr uint32_t kRecordSizeOffset = 10;

// The format must hold exactly one %s. The text goes in as its argument, so a percent sign inside
// a URL is printed and not read as a format.
void LogInfo(uint32_t code, const char* format, const std::string& text) {
  if (JEX_Logger* logger = JEX_Logger::Instance()) logger->Log(kModule, code, format, text.c_str());
}

// A line on the console sink; a null detail gives the short form.
void EmitConsole(uint32_t code, const char* detail) {
  if (JEX_Logger* logger = JEX_Logger::Instance()) logger->Emit(code, kModule, detail, LogSink::Console);
}

// A bad URL: logged with its reason and posted to the windows.
int32_t RefuseUrl(const std::string& detail) {
  // Returns kLoadFailed so that a caller can refuse and leave in one statement.
  EmitConsole(201, detail.c_str());
  PostSinkErrorEvent(201, detail);
  return kLoadFailed;
}

bool HasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, the bytes of a non-ASCII UTF-8 character are negative and would pass
    // for values below 0x20 without this cast.
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  ToLowerInPlace(lower);
  return lower;
}

// The prefix must be given in lower case, because only the text is lowered before the comparison.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && LowerAscii(text.substr(0, prefix.size())) == prefix;
}

// The out path of a local name or path: absolute paths stand for themselves, anything else lies in the current
// directory (the data directory).
std::string CombineWithCurrentDirectory(const std::string& name) {
  if (!name.empty() && name.front() == '/') return name;
  std::string folder = platform::CurrentDirectory();
  if (folder.empty() || folder.back() != '/') folder.push_back('/');
  return folder + name;
}

uint32_t NetworkTimeoutMs() {
  const JEX_Config* config = JEX_Config::Instance();
  const uint32_t ms = config != nullptr ? config->NetworkTimeoutNow() : 0;
  // Without a configuration, or with a configured value of 0, the timeout is 10 seconds.
  return ms != 0 ? ms : 10000;
}

// Removes "." and ".." segments of an absolute path (RFC 3986, 5.2.4).
std::string RemoveDotSegments(std::string_view path) {
  std::vector<std::string_view> segments;
  size_t at = 1;
  bool trailingSlash = false;
  // The bound is inclusive so that a path ending in a slash yields one last empty segment, which
  // puts the slash back on output: "/a/" gives "a" and "" and comes out as "/a/".
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(at, end - at);
    trailingSlash = false;
    if (segment == "..") {
      // A ".." with nothing left to remove is dropped, so the result cannot climb above the root:
      // "/../a" becomes "/a".
      if (!segments.empty()) segments.pop_back();
      // A path that ends in a dot segment names a folder and keeps a closing slash. "/a/b/.."
      // becomes "/a/", while in "/a/b/../c" the later segment "c" clears the mark and the result
      // is "/a/c".
      trailingSlash = true;
    } else if (segment == ".") {
      trailingSlash = true;
    } else {
      segments.push_back(segment);
    }
    at = end + 1;
  }
  std::string out;
  for (const std::string_view segment : segments) {
    out.push_back('/');
    out.append(segment);
  }
  if (trailingSlash || out.empty()) out.push_back('/');
  return out;
}

// "http://" and what follows the scheme of an absolute or scheme-relative target (authority, path, query), its
// path's "." and ".." segments removed as for a relative target.
std::string NormalisedHttpUrl(std::string_view afterScheme) {
  // The query may follow the authority directly, as in "h?x=1". The path is then empty and the URL
  // is rebuilt without an added slash.
  const size_t pathStart = afterScheme.find_first_of("/?");
  const std::string authority(afterScheme.substr(0, pathStart));
  if (pathStart == std::string_view::npos) return "http://" + authority;
  const std::string_view rest = afterScheme.substr(pathStart);
  const size_t q = rest.find('?');
  const std::string_view path = rest.substr(0, q);
  const std::string query(q == std::string_view::npos ? std::string_view() : rest.substr(q));
  return "http://" + authority + (path.empty() ? std::string() : RemoveDotSegments(path)) + query;
}

}  // namespace

FtpCredentials ReadFtpCredentials() {
  FtpCredentials credentials;
  RegistryReadString(kFtpUserSetting, 260, credentials.user);
  RegistryReadString(kFtpPasswordSetting, 260, credentials.password);
  return credentials;
}

bool IsAllowedDownloadName(std::string_view name) {
  // A plain file name as the archive folder takes it, and no control character on top.
  if (!IsBareFileName(std::string(name)) || HasControlCharacter(name)) return false;
  // The reserved names are compared in lower case, so "Pomly_Cache.TQC" is refused as well.
  const std::string lower = LowerAscii(name);
  auto isOwn = [&](std::string_view prefix, std::string_view suffix) {
    // The length test keeps prefix and suffix from sharing characters: "pomly_.log" is just long
    // enough, with 6 and 4 characters, and counts as reserved.
    return lower.size() >= prefix.size() + suffix.size() && lower.compare(0, prefix.size(), prefix) == 0 &&
           lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  // ".engine<pid>.lock" is a running engine's mark: a download put in its place would unmark that engine.
  return lower != "pomly_cache.tqc" && lower != "devicecap.xml" && !isOwn("pomly_", ".log") &&
         !isOwn("nppomly_", ".log") && !isOwn(".engine", ".lock");
}

std::string ResolveHttpRedirect(std::string_view baseUrl, std::string_view location) {
  // The fragment is cut off first; a location that is nothing but a fragment is therefore empty
  // and refused.
  location = location.substr(0, location.find('#'));
  if (location.empty() || HasControlCharacter(location)) return std::string();

  // A location with a scheme of its own must be http; anything else is refused.
  const size_t colon = location.find(':');
  const size_t firstDelimiter = location.find_first_of("/?");
  if (colon != std::string_view::npos && (firstDelimiter == std::string_view::npos || colon < firstDelimiter)) {
    if (!StartsWithNoCase(location, "http://")) return std::string();
    return NormalisedHttpUrl(location.substr(7));
  }
  if (location.substr(0, 2) == "//") return NormalisedHttpUrl(location.substr(2));

  if (!StartsWithNoCase(baseUrl, "http://")) return std::string();
  const std::string_view afterScheme = baseUrl.substr(7);
  const size_t pathStart = afterScheme.find('/');
  const std::string authority(afterScheme.substr(0, pathStart));
  std::string_view basePath = pathStart == std::string_view::npos ? "/" : afterScheme.substr(pathStart);
  // The base's own query must go before the merge, since a slash inside it would be taken for the
  // end of the folder. It is not carried over to the target.
  basePath = basePath.substr(0, basePath.find('?'));

  std::string_view targetPath = location;
  std::string query;
  if (const size_t q = location.find('?'); q != std::string_view::npos) {
    targetPath = location.substr(0, q);
    query = std::string(location.substr(q));
  }
  std::string merged;
  // A location made of a query alone keeps the whole base path, file name included, and replaces
  // just the query.
  if (targetPath.empty()) {
    merged = std::string(basePath);
  } else if (targetPath.front() == '/') {
    merged = std::string(targetPath);
  } else {
    merged = std::string(basePath.substr(0, basePath.rfind('/') + 1)) + std::string(targetPath);
  }
  return "http://" + authority + RemoveDotSegments(merged) + query;
}

// The credentials are read once, here. Settings changed later do not reach a loader that already
// exists.
FileLoader::FileLoader() : FileLoader(ReadFtpCredentials()) {}

FileLoader::FileLoader(FtpCredentials credentials) : m_credentials(std::move(credentials)) {
  // HTTP watches the same flag that LoadFtp passes to its transfer, so setting m_abort cancels
  // whichever of the two is running.
  m_http.SetCancelFlag(&m_abort);
}

FileLoader::~FileLoader() = default;

// With a staging prefix, downloads are written under the prefixed name and m_stagedPath tells
// where, while Load's out path still gives the unprefixed name. From here on LoadFtp no longer
// clears m_abort; the owner has to do so, or a cancel stays in force for the next FTP transfer.
void FileLoader::ServeAsLane(const std::string& stagingPrefix) {
  m_stagingPrefix = stagingPrefix;
  m_abortClearedByOwner = true;
  m_http.SetCancelFlag(&m_abort, true);
}

void FileLoader::SetProgressCallback(DownloadProgressCallback callback, uint32_t userData, uint32_t context) {
  m_callback = callback;
  m_userData = userData;
  m_context = context;
}

void FileLoader::Report(uint32_t done, uint32_t total, const char* text) {
  if (m_callback != nullptr) m_callback(m_userData, m_context, done, total, text);
}

// On kLoadDone outPath is the local path. On kLoadRedirect it holds the URL to load next, so the
// result must be checked before outPath is used as a file name. A local URL is not tested for
// existence.
int32_t FileLoader::Load(const std::string& url, std::u16string& outPath, const std::string& partialRequest) {
  LogInfo(200, "Start D/L %s", url);
  m_stagedPath.clear();
  if (url.size() < 6) return RefuseUrl(url);
  // Control characters would reach the request line and the log lines; the URL is named only by its scheme then.
  if (HasControlCharacter(url) || HasControlCharacter(partialRequest)) {
    return RefuseUrl("Control character in URL");
  }
  // An empty conversion is taken as invalid UTF-8. The check comes before any transfer because the
  // out path is made by the same conversion.
  if (Utf8ToWide(url).empty()) return RefuseUrl("URL is not UTF-8");

  size_t restStart = 0;
  if (StartsWithNoCase(url, "file:///") || StartsWithNoCase(url, "file://")) {
    // "file:///tmp/a.jex" keeps its third slash: the absolute path /tmp/a.jex.
    m_schemeKind = kSchemeLocal;
    restStart = 7;
  } else if (StartsWithNoCase(url, "http://")) {
    m_schemeKind = kSchemeHttp;
    restStart = 7;
  } else if (StartsWithNoCase(url, "ftp://")) {
    m_schemeKind = kSchemeFtp;
    restStart = 6;
  } else {
    return RefuseUrl(LowerAscii(url.substr(0, 6)));
  }
  const std::string rest = url.substr(restStart);

  std::string localName;
  if (m_schemeKind == kSchemeLocal) {
    if (rest.empty()) return RefuseUrl("No path in " + url);
    localName = rest;
  } else {
    const size_t hostEnd = rest.find('/');
    const std::string hostText = rest.substr(0, hostEnd);
    const std::string pathPart = hostEnd == std::string::npos ? std::string() : rest.substr(hostEnd + 1);
    localName = hostEnd == std::string::npos ? std::string() : rest.substr(rest.rfind('/') + 1);
    if (hostText.empty()) return RefuseUrl("No host in " + url);
    // The name is checked before the staging prefix is added, so the rule applies to the name the
    // file is finally known by.
    if (!IsAllowedDownloadName(localName)) return RefuseUrl("Local file name not allowed: '" + localName + "' of " + url);

    if (m_schemeKind == kSchemeHttp) {
      std::string requestPath = pathPart;
      if (!partialRequest.empty()) {
        requestPath += "?idx=$" + partialRequest + "$";
        // The search starts at the added part, so spaces in the URL's own path stay. A request of
        // "3 4" is cut to "?idx=$3", which also loses the closing dollar sign.
        const size_t space = requestPath.find(' ', pathPart.size());
        if (space != std::string::npos) requestPath.resize(space);
      }
      std::string fileName = m_stagingPrefix + localName;
      // fileName goes in as the name to write and comes back changed: the redirect's target URL on
      // kLoadRedirect, the name reported by the HTTP loader on kLoadDone.
      const int32_t result = LoadHttp(requestPath, hostText, fileName);
      if (result != kLoadDone) {
        outPath = Utf8ToWide(fileName);
        return result;
      }
      if (m_stagingPrefix.empty()) {
        localName = fileName;
      } else {
        m_stagedPath = CombineWithCurrentDirectory(fileName);
      }
    } else {
      std::string remotePath = pathPart;
      if (!partialRequest.empty()) {
        remotePath += " $" + partialRequest + "$";
        // The added part begins with a space of its own, so the search starts one character later.
        // Otherwise the whole request would be cut away.
        const size_t space = remotePath.find(' ', pathPart.size() + 1);
        if (space != std::string::npos) remotePath.resize(space);
      }
      if (LoadFtp(hostText, remotePath, m_stagingPrefix + localName) != kLoadDone) return kLoadFailed;
      if (!m_stagingPrefix.empty()) m_stagedPath = CombineWithCurrentDirectory(m_stagingPrefix + localName);
    }
  }

  const std::string full = CombineWithCurrentDirectory(localName);
  if (full.size() > kMaxLocalPath) {
    // A staged file would be left behind with no path pointing to it, so it is deleted before the
    // URL is refused.
    if (!m_stagedPath.empty()) platform::DeleteFile(m_stagedPath);
    m_stagedPath.clear();
    return RefuseUrl("Path too long: " + url);
  }
  LogInfo(200, "Finish D/L %s", url);
  outPath = Utf8ToWide(full);
  return kLoadDone;
}

// The bound on hops ends redirect loops. The first request is not counted as a redirect, so up to
// kMaxHttpRedirects + 1 loads are made.
int32_t FileLoader::LoadFollowingRedirects(const std::string& url, std::u16string& outPath) {
  std::string current = url;
  for (uint32_t hop = 0; hop <= kMaxHttpRedirects; ++hop) {
    const int32_t result = Load(current, outPath, std::string());
    if (result != kLoadRedirect) return result;
    current = WideToUtf8(outPath);
  }
  if (JEX_Logger* logger = JEX_Logger::Instance()) {
    logger->Log(kModule, 211, "Too many redirects from %s", url.c_str());
  }
  PostSinkErrorEvent(211, "Too many redirects|" + url);
  // outPath still holds the last redirect's URL here and must not be taken for a local path.
  outPath.clear();
  return kLoadFailed;
}

// An explicit m_downloadBound wins outright, without a look at the disk. Otherwise the limit is
// the cache's maximum size, lowered to what the disk can spare.
uint64_t FileLoader::DownloadBound() const {
  if (m_downloadBound != 0) return m_downloadBound;
  const CacheManager* store = CacheManager::Instance();
  uint64_t bound = store != nullptr ? store->MaxSize() : kCacheMaxSize;
  // The disk keeps a reserve for the cache store, the logs and everyone else's files.
  constexpr uint64_t kDiskReserve = 64ull << 20;
  uint64_t freeBytes = 0;
  if (platform::VolumeFreeBytes(CombineWithCurrentDirectory("."), &freeBytes)) {
    // With 100 MiB free, a download may take at most 36 MiB. At or below the reserve the limit
    // becomes 1 byte, so the subtraction never wraps around to a huge value.
    bound = std::min(bound, freeBytes > kDiskReserve ? freeBytes - kDiskReserve : 1);
  }
  return bound;
}

int32_t FileLoader::LoadHttp(const std::string& path, const std::string& hostText, std::string& fileName) {
  if (m_callback != nullptr) m_http.SetProgressCallback(m_callback, m_userData, m_context);
  m_http.SetMaxBytes(DownloadBound());
  const size_t colon = hostText.find(':');
  const std::string host = hostText.substr(0, colon);
  const std::string port = colon == std::string::npos ? std::string("80") : hostText.substr(colon + 1);

  try {
    m_http.Download(path, fileName, host, port);
  } catch (const std::exception& e) {
    // An exception ends here as an ordinary failure, so callers of Load need to look at the result
    // alone for errors thrown by the download.
    if (JEX_Logger* logger = JEX_Logger::Instance()) logger->Log("LoadFile", 211, "Exception - %s", e.what());
    PostSinkErrorEvent(211, e.what());
    return kLoadFailed;
  }

  switch (m_http.State()) {
    case kHttpStateRedirect: {
      // The base includes any partial request added to the path; ResolveHttpRedirect strips that
      // query before merging.
      const std::string base = "http://" + hostText + "/" + path;
      const std::string target = ResolveHttpRedirect(base, m_http.RedirectLocation());
      if (target.empty()) return RefuseUrl("Redirect to a location that is not http: " + base);
      LogInfo(218, "%s", target);
      fileName = target;
      return kLoadRedirect;
    }
    case kHttpStateDone:
      fileName = m_http.TargetFileName();
      return kLoadDone;
    default:
      // A quiet abort fails without posting an event, so a deliberate stop does not show up as an
      // error in the windows.
      if (m_quietAbort.load()) return kLoadFailed;
      PostSinkErrorEvent(m_http.LastLogCode(),
                           UIntToDecimalText(m_http.LastStatusCode()) + "|http://" + hostText + "/" + path);
      return kLoadFailed;
  }
}

void FileLoader::SetInternetTimeouts(uint32_t milliseconds, platform::FtpTransfer& transfer) {
  platform::FtpTimeouts timeouts;
  timeouts.connectMs = timeouts.controlReceiveMs = timeouts.controlSendMs = timeouts.fromCacheMs =
      timeouts.dataSendMs = timeouts.dataReceiveMs = timeouts.listenMs = milliseconds;
  transfer.SetTimeouts(timeouts);
}

// Fetches one file into localName. The two callbacks below write the data and may stop the
// transfer by returning false, leaving the reason in stopCode; the end state is then mapped to one
// error code, and a failed transfer's file is deleted.
int32_t FileLoader::LoadFtp(const std::string& hostText, const std::string& remotePath, const std::string& localName) {
  // Cleared before anything else, so that a cancel arriving while the transfer is set up counts.
  if (!m_abortClearedByOwner) m_abort.store(0);

  platform::FtpTransfer transfer;
  if (!transfer.Open()) {
    EmitConsole(202, nullptr);
    return kLoadFailed;
  }
  SetInternetTimeouts(NetworkTimeoutMs(), transfer);

  const size_t colon = hostText.find(':');
  // Text that is not a number gives 0, so "h:" and "h:abc" are both refused by the range check.
  const int32_t port = colon == std::string::npos ? 21 : StringToInt(hostText.substr(colon + 1));
  if (port <= 0 || port > 65535) {
    EmitConsole(203, hostText.c_str());
    return kLoadFailed;
  }
  platform::FtpRequest request;
  request.host = hostText.substr(0, colon);
  request.port = static_cast<uint16_t>(port);
  request.user = m_credentials.user;
  request.password = m_credentials.password;
  request.path = remotePath;

  // Why the receiver stopped the transfer, when it did.
  uint32_t stopCode = 0;
  platform::UniqueFile file;
  bool started = false;
  bool firstBlock = true;
  uint64_t byteCount = 0;
  int64_t size = -1;
  const uint64_t bound = DownloadBound();
  std::string tooLarge;
  // Returns false so that a callback can pass the result straight on and stop the transfer. A
  // filled tooLarge later selects the detailed message and the posted event.
  auto refuseSize = [&](uint64_t bytes) {
    tooLarge = localName + " : " + std::to_string(bytes) + " bytes, more than the " + std::to_string(bound) +
               " a download may take";
    stopCode = 204;
    return false;
  };

  auto onOpen = [&](int64_t announced) {
    size = announced;
    byteCount = 0;
    // Refused before the file is created, so an existing file of that name is neither emptied nor
    // deleted.
    if (announced > 0 && static_cast<uint64_t>(announced) > bound) return refuseSize(static_cast<uint64_t>(announced));
    file.Reset(PlatformCreateFile(localName));
    if (!file.IsOpen()) {
      stopCode = 204;
      return false;
    }
    // Set once the file has been created. The cleanup relies on it to know that a file of this
    // transfer exists even after its handle is gone.
    started = true;
    Report(0, 0, localName.c_str());
    return true;
  };
  auto onBlock = [&](const uint8_t* data, size_t length) {
    // Checked for each block as well, because the server may announce no size or send more than it
    // announced.
    if (byteCount + length > bound) return refuseSize(byteCount + length);
    if (platform::FileWrite(file.Get(), data, length) < 0) {
      LogFileWriteError(file.Get());
      stopCode = 204;
      return false;
    }
    byteCount += length;
    // More data than announced is an error, just like less. A size of 0 or below counts as unknown
    // and turns both checks off.
    if (size > 0 && byteCount > static_cast<uint64_t>(size)) {
      stopCode = 205;
      return false;
    }
    // With an expected record count, progress is given in records instead of bytes. Byte figures
    // are capped at UINT32_MAX, and a total of 0 means the size is unknown.
    if (m_expectedRecords != 0) {
      m_recordsCounted += CountRecords(data, static_cast<uint32_t>(length), firstBlock);
      Report(m_recordsCounted, m_expectedRecords, localName.c_str());
    } else {
      const uint64_t total = size > 0 ? static_cast<uint64_t>(size) : 0;
      Report(static_cast<uint32_t>(std::min<uint64_t>(byteCount, UINT32_MAX)),
             static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX)), localName.c_str());
    }
    firstBlock = false;
    return true;
  };

  const platform::FtpEnd end = transfer.Retrieve(request, &m_abort, onOpen, onBlock);
  transfer.Close();
  // Both counts serve one transfer only; the expected count has to be set again before the next
  // one.
  m_recordsCounted = 0;
  m_expectedRecords = 0;

  uint32_t code = 0;
  const char* detail = nullptr;
  switch (end) {
    case platform::FtpEnd::Done:
      // A transfer that ended short of the announced size lost data.
      if (size > 0 && byteCount < static_cast<uint64_t>(size)) code = 205;
      break;
    case platform::FtpEnd::Session:
      code = 202;
      break;
    case platform::FtpEnd::Connect:
      code = 203;
      detail = hostText.c_str();
      break;
    case platform::FtpEnd::RemoteFile:
      code = 213;
      detail = remotePath.c_str();
      break;
    case platform::FtpEnd::Read:
      code = 205;
      break;
    case platform::FtpEnd::Aborted:
      // The cancel has been honoured, so the flag is cleared to keep it from stopping a later
      // transfer, unless the owner looks after it.
      if (!m_abortClearedByOwner) m_abort.store(0);
      code = 206;
      break;
    case platform::FtpEnd::Stopped:
      code = stopCode != 0 ? stopCode : 205;
      if (code == 204) detail = tooLarge.empty() ? localName.c_str() : tooLarge.c_str();
      break;
  }

  // The file is closed explicitly because a failure to close means the data may not have been
  // stored. Release gives up the handle first, so it is not closed a second time.
  if (code == 0 && file.IsOpen() && !PlatformCloseFile(file.Release())) {
    code = 204;
    detail = localName.c_str();
  }
  // After a failed close the handle is no longer open, and started alone leads to the deletion.
  // The file is closed before it is deleted.
  if (code != 0 && (file.IsOpen() || started)) {
    file.Reset();
    platform::DeleteFile(localName);
  }
  // Sent on success and failure alike once the file was created, so a progress display gets a last
  // report either way.
  if (started) Report(1, 0, "");
  if (code != 0) {
    EmitConsole(code, detail);
    if (!tooLarge.empty()) PostSinkErrorEvent(204, tooLarge);
    return kLoadFailed;
  }
  return kLoadDone;
}

// Counts the record headers completed in this block. Headers and payloads may be split anywhere
// between blocks, so the position is kept in members, and blocks must arrive in order with first
// set on the first. If a block ends 40 bytes into a 100-byte payload, m_payloadLeft is 60 and the
// next block starts by skipping those 60.
uint32_t FileLoader::CountRecords(const uint8_t* block, uint32_t length, bool first) {
  if (first) {
    m_fileHeaderLeft = kSceneFileHeaderSize;
    m_payloadLeft = 0;
    m_recordHeaderHave = 0;
  }
  uint32_t count = 0;
  // The scene file's own header is skipped first; it too may stretch over several blocks.
  uint32_t at = std::min(m_fileHeaderLeft, length);
  m_fileHeaderLeft -= at;
  while (at < length) {
    if (m_payloadLeft > 0) {
      const uint32_t skip = std::min(m_payloadLeft, length - at);
      at += skip;
      m_payloadLeft -= skip;
      continue;
    }
    // Takes only what the header still lacks, so the copy cannot run past m_recordHeader, and a
    // header cut off by the block's end is completed by the next call.
    const uint32_t take = std::min(kTokenHeaderSize - m_recordHeaderHave, length - at);
    std::memcpy(m_recordHeader + m_recordHeaderHave, block + at, take);
    m_recordHeaderHave += take;
    at += take;
    if (m_recordHeaderHave == kTokenHeaderSize) {
      const auto size = static_cast<int32_t>(LoadLe32(m_recordHeader + kRecordSizeOffset));
      m_payloadLeft = size > 0 ? static_cast<uint32_t>(size) : 0;
      m_recordHeaderHave = 0;
      // A record counts as soon as its header is complete, before its payload has arrived.
      ++count;
    }
  }
  return count;
}

// Reads a leading number and ignores what follows it: "21abc" gives 21. Text without a number and
// values beyond int32_t give 0, so a caller cannot tell these from a real 0.
int32_t StringToInt(const std::string& text) {
  std::istringstream in(text);
  // The classic locale keeps the result independent of the process's locale, whose digit grouping
  // could change how the number is read.
  in.imbue(std::locale::classic());
  int32_t value = 0;
  if (!(in >> value)) return 0;
  return value;
}

std::string UIntToDecimalText(uint32_t value) { return UIntToString(value); }
