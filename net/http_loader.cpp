// HTTP download of one file: request, bounded answer head, and the body streamed by length, chunks or until close.
#include "net/http_loader.h"

#include <cstdarg>
#include <cstdio>
#include <limits>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "core/file_layer.h"
#include "core/logger.h"
#include "platform/file.h"

namespace {

using boost::system::error_code;

constexpr const char* kModule = "HttpLoader";
constexpr size_t kReadSize = 256 * 1024;
// A chunk-size line carries at most 16 hex digits and a short extension; anything longer is not a sane server.
constexpr size_t kMaxChunkLine = 1024;
constexpr size_t kMaxChunkDigits = 15;  // keeps the size below 2^60

void NoProgress(uint32_t, uint32_t, uint32_t, uint32_t, const char*) {}

uint32_t Clamp32(uint64_t value) {
  return value > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                      : static_cast<uint32_t>(value);
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Digits only, at most 18 of them, so the value always fits.
bool ParseDecimal(std::string_view text, uint64_t& value) {
  if (text.empty() || text.size() > 18) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = LowerAscii(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Bytes a request target may carry as they are: unreserved, sub-delimiters, ':' '@', and the '/' and '?' that
// separate segments and the query.
bool IsTargetByte(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:@/?").find(static_cast<char>(c)) != std::string_view::npos;
}

// The path as a request target: every byte outside the URI grammar (spaces, controls, non-ASCII, a stray '%')
// percent-encoded, escapes already in the path kept, so that a path that was encoded once is not encoded again.
std::string EncodeRequestTarget(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string target;
  target.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    const bool escape = c == '%' && i + 2 < path.size() && HexDigit(path[i + 1]) >= 0 && HexDigit(path[i + 2]) >= 0;
    if (IsTargetByte(c) || escape) {
      target.push_back(static_cast<char>(c));
    } else {
      target.push_back('%');
      target.push_back(kHex[c >> 4]);
      target.push_back(kHex[c & 0x0F]);
    }
  }
  return target;
}

void LogLine(uint32_t code, const std::string& detail) {
  if (JEX_Logger* logger = JEX_Logger::Instance()) logger->Log(kModule, code, "%s", detail.c_str());
}

std::string FormatV(const char* format, va_list args) {
  char buffer[1024];
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  if (n < 0) return std::string();
  return std::string(buffer, std::min(static_cast<size_t>(n), sizeof buffer - 1));
}

}  // namespace

// The answer's head as it arrived: the status and the header fields, which point into bytes. bytes may hold the
// first body bytes behind the head.
struct HttpLoader::Head {
  std::string bytes;
  size_t headEnd = std::string::npos;  // offset of the first body byte
  uint32_t status = 0;
  std::vector<std::pair<std::string_view, std::string_view>> fields;

  // Every value of the fields named so (names compared without regard to case).
  std::vector<std::string_view> Values(std::string_view name) const {
    std::vector<std::string_view> values;
    for (const auto& [fieldName, value] : fields) {
      if (EqualsNoCase(fieldName, name)) values.push_back(value);
    }
    return values;
  }
};

// Turns the bytes of the answer's body into file content: cut at the announced length, decoded from chunks, or
// taken until the server closes.
class HttpLoader::Body {
 public:
  enum class Framing { Length, Chunked, UntilClose };
  enum class Result { More, Complete, Malformed, WriteFailed };

  Body(Framing framing, uint64_t length, platform::FileHandle file)
      : m_framing(framing), m_remaining(length), m_file(file) {}

  // Consumes size bytes; written grows by what reached the file.
  Result Feed(const char* data, size_t size, uint64_t& written) {
    switch (m_framing) {
      case Framing::UntilClose:
        return Write(data, size, written) ? Result::More : Result::WriteFailed;
      case Framing::Length: {
        const size_t take = static_cast<size_t>(std::min<uint64_t>(m_remaining, size));
        if (!Write(data, take, written)) return Result::WriteFailed;
        m_remaining -= take;
        return m_remaining == 0 ? Result::Complete : Result::More;
      }
      case Framing::Chunked:
        return FeedChunked(data, size, written);
    }
    return Result::Malformed;
  }

  // Whether the end of the stream may come now.
  bool CompleteAtEnd() const {
    switch (m_framing) {
      case Framing::UntilClose:
        return true;
      case Framing::Length:
        return m_remaining == 0;
      case Framing::Chunked:
        return m_chunkState == ChunkState::Done;
    }
    return false;
  }

 private:
  enum class ChunkState { SizeLine, Data, DataCr, DataLf, Done };

  bool Write(const char* data, size_t size, uint64_t& written) {
    if (size == 0) return true;
    if (platform::FileWrite(m_file, data, size) < 0) {
      LogFileWriteError(m_file);
      return false;
    }
    written += size;
    return true;
  }

  Result FeedChunked(const char* data, size_t size, uint64_t& written) {
    size_t at = 0;
    while (at < size) {
      switch (m_chunkState) {
        case ChunkState::SizeLine: {
          const char c = data[at++];
          if (c != '\n') {
            if (m_line.size() >= kMaxChunkLine) return Result::Malformed;
            m_line.push_back(c);
            break;
          }
          if (!ParseChunkLine()) return Result::Malformed;
          m_line.clear();
          m_chunkState = m_remaining == 0 ? ChunkState::Done : ChunkState::Data;
          break;
        }
        case ChunkState::Data: {
          const size_t take = static_cast<size_t>(std::min<uint64_t>(m_remaining, size - at));
          if (!Write(data + at, take, written)) return Result::WriteFailed;
          at += take;
          m_remaining -= take;
          if (m_remaining == 0) m_chunkState = ChunkState::DataCr;
          break;
        }
        case ChunkState::DataCr:
          if (data[at++] != '\r') return Result::Malformed;
          m_chunkState = ChunkState::DataLf;
          break;
        case ChunkState::DataLf:
          if (data[at++] != '\n') return Result::Malformed;
          m_chunkState = ChunkState::SizeLine;
          break;
        case ChunkState::Done:
          // Trailer fields after the last chunk carry nothing the file needs.
          return Result::Complete;
      }
    }
    return m_chunkState == ChunkState::Done ? Result::Complete : Result::More;
  }

  // "<hex size>[ ; extension]" with its CR still attached.
  bool ParseChunkLine() {
    std::string_view line(m_line);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t digits = 0;
    uint64_t value = 0;
    while (digits < line.size() && HexDigit(line[digits]) >= 0) {
      if (digits == kMaxChunkDigits) return false;
      value = value * 16 + static_cast<uint64_t>(HexDigit(line[digits]));
      ++digits;
    }
    if (digits == 0) return false;
    const std::string_view rest = TrimSpace(line.substr(digits));
    if (!rest.empty() && rest.front() != ';') return false;
    m_remaining = value;
    return true;
  }

  Framing m_framing;
  uint64_t m_remaining;  // Length: body bytes still to come; Chunked: bytes left in the current chunk
  platform::FileHandle m_file;
  ChunkState m_chunkState = ChunkState::SizeLine;
  std::string m_line;
};

HttpLoader::HttpLoader() : m_callback(NoProgress), m_connectionId(NextConnectionId()) {}

HttpLoader::~HttpLoader() {
  if (JEX_SocketManager* sockets = JEX_SocketManager::Instance()) sockets->Release(m_connectionId);
}

void HttpLoader::SetProgressCallback(DownloadProgressCallback callback, uint32_t user1, uint32_t user2) {
  m_callback = callback != nullptr ? callback : NoProgress;
  m_user1 = user1;
  m_user2 = user2;
}

void HttpLoader::Report(uint32_t done, uint32_t total, const char* text) { m_callback(m_user1, m_user2, done, total, text); }

bool HttpLoader::Fail(int32_t state, uint32_t logCode, uint32_t status, const char* detailFormat, ...) {
  va_list args;
  va_start(args, detailFormat);
  const std::string detail = FormatV(detailFormat, args);
  va_end(args);
  LogLine(logCode, detail);
  m_state = state;
  m_lastLogCode = logCode;
  m_lastStatusCode = status;
  return false;
}

bool HttpLoader::Download(const std::string& path, const std::string& targetFile, const std::string& host,
                          const std::string& port) {
  if (m_cancel != nullptr && !m_cancelClearedByOwner) m_cancel->store(0);
  m_contentLength = 0;
  m_received = 0;
  m_state = kHttpStateNone;
  m_targetFile = targetFile;
  m_redirectLocation.clear();
  if (host.empty()) return false;
  m_path = path;
  m_port = port;

  JEX_SocketManager* sockets = JEX_SocketManager::Instance();
  if (sockets == nullptr) throw boost::system::system_error(boost::asio::error::not_connected);

  // The server closes after the answer anyway; closing here keeps no descriptor beyond the download, whichever
  // way it ends. It makes no entry: when the entry could not be made (no descriptor left) the failure is already
  // on its way to the caller, and raising a second one while it unwinds would end the process.
  struct CloseOnExit {
    JEX_SocketManager& sockets;
    uint32_t id;
    ~CloseOnExit() { sockets.CloseIfOpen(id); }
  } closeOnExit{*sockets, m_connectionId};
  return Fetch(*sockets, host);
}

bool HttpLoader::Fetch(JEX_SocketManager& sockets, const std::string& host) {
  const error_code connectError = sockets.Connect(host, m_port, m_connectionId, m_cancel);
  if (connectError) {
    if (Cancelled()) return Fail(kHttpStateFailed, 206, 0, "%s", m_targetFile.c_str());
    throw boost::system::system_error(connectError);
  }

  const std::string request = "GET /" + EncodeRequestTarget(m_path) + " HTTP/1.1\r\nHost: " + host +
                              "\r\nUser-Agent: QelJEX-Client\r\nAccept: */*\r\nConnection: close\r\n\r\n";
  try {
    sockets.Write(m_connectionId, request.data(), request.size(), m_cancel);
  } catch (const boost::system::system_error&) {
    if (Cancelled()) return Fail(kHttpStateFailed, 206, 0, "%s", m_targetFile.c_str());
    throw;
  }

  Head head;
  if (!ReadHead(sockets, head)) return false;
  const uint32_t status = head.status;

  if (status >= 300 && status <= 399) {
    const std::vector<std::string_view> locations = head.Values("Location");
    if (locations.empty() || locations.back().empty()) {
      // Nowhere to go: following an empty or stale location would fetch something nobody asked for.
      return Fail(kHttpStateInvalid, 219, status, "Response code : %u", status);
    }
    m_redirectLocation = std::string(locations.back());
    m_state = kHttpStateRedirect;
    return true;
  }
  return ReceiveBody(sockets, head);
}

bool HttpLoader::ReadHead(JEX_SocketManager& sockets, Head& head) {
  // Not zero-filled: a download that trickles keeps resident only the pages its reads wrote.
  const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kReadSize);
  bool ended = false;       // the server closed before the head was complete
  bool overLimit = false;
  size_t statusEnd = std::string::npos;
  while (head.headEnd == std::string::npos) {
    if (head.bytes.size() >= kHttpMaxHeaderBlock) {
      overLimit = true;
      break;
    }
    error_code ec;
    const size_t n = sockets.ReadSome(m_connectionId, buffer.get(), kReadSize, ec, m_cancel);
    if (ec == boost::asio::error::eof) {
      ended = true;
      break;
    }
    if (ec) {
      if (Cancelled()) return Fail(kHttpStateFailed, 206, 0, "%s", m_targetFile.c_str());
      throw boost::system::system_error(ec);
    }
    const size_t searchFrom = head.bytes.size() >= 3 ? head.bytes.size() - 3 : 0;
    head.bytes.append(buffer.get(), n);
    const size_t end = head.bytes.find("\r\n\r\n", searchFrom);
    if (end != std::string::npos) head.headEnd = end + 4;
  }
  statusEnd = head.bytes.find("\r\n");

  if (statusEnd == std::string::npos || statusEnd > kHttpMaxHeaderLine) {
    if (ended && statusEnd == std::string::npos && !overLimit) {
      throw boost::system::system_error(boost::asio::error::eof);
    }
    return Fail(kHttpStateInvalid, 215, 0, "%s", "");
  }

  // Status line: the version word, then exactly three digits; the reason text is not used.
  const std::string_view statusLine(head.bytes.data(), statusEnd);
  const size_t space = statusLine.find(' ');
  const std::string_view version = statusLine.substr(0, space);
  uint32_t status = 0;
  bool statusOk = false;
  if (space != std::string_view::npos) {
    const std::string_view rest = TrimSpace(statusLine.substr(space + 1));
    if (rest.size() >= 3 && (rest.size() == 3 || rest[3] == ' ')) {
      uint64_t value = 0;
      statusOk = ParseDecimal(rest.substr(0, 3), value);
      status = static_cast<uint32_t>(value);
    }
  }
  if (version.substr(0, 5) != "HTTP/" || !statusOk) return Fail(kHttpStateInvalid, 215, statusOk ? status : 0, "%s", "");
  head.status = status;

  if (status >= 500) return Fail(kHttpStateServerError, 216, status, "Response code : %u", status);
  if (status >= 400) return Fail(kHttpStateClientError, 217, status, "Response code : %u", status);
  if (status != 200 && (status < 300 || status > 399)) {
    return Fail(kHttpStateInvalid, 219, status, "Response code : %u", status);
  }

  m_state = status == 200 ? kHttpStateDone : kHttpStateRedirect;
  if (head.headEnd != std::string::npos && head.headEnd > kHttpMaxHeaderBlock) overLimit = true;
  if (head.headEnd == std::string::npos || overLimit) {
    if (overLimit) return Fail(kHttpStateInvalid, 215, status, "%s", "");
    throw boost::system::system_error(boost::asio::error::eof);
  }

  // Header fields, one per line up to the blank line that ends the head.
  size_t at = statusEnd + 2;
  while (at < head.headEnd - 2) {
    size_t lineEnd = head.bytes.find("\r\n", at);
    if (lineEnd == std::string::npos || lineEnd > head.headEnd - 2) lineEnd = head.headEnd - 2;
    const std::string_view line(head.bytes.data() + at, lineEnd - at);
    at = lineEnd + 2;
    if (line.size() > kHttpMaxHeaderLine || head.fields.size() >= kHttpMaxHeaderCount) {
      return Fail(kHttpStateInvalid, 215, status, "%s", "");
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    head.fields.emplace_back(line.substr(0, colon), TrimSpace(line.substr(colon + 1)));
  }
  return true;
}

bool HttpLoader::ReceiveBody(JEX_SocketManager& sockets, Head& head) {
  const uint32_t status = head.status;
  using Framing = Body::Framing;
  Framing framing = Framing::UntilClose;

  // A transfer coding wins over any length; only a final "chunked" can be decoded, anything else runs to the close.
  const std::vector<std::string_view> codings = head.Values("Transfer-Encoding");
  if (!codings.empty()) {
    std::string_view last = codings.back();
    const size_t comma = last.rfind(',');
    if (comma != std::string_view::npos) last = last.substr(comma + 1);
    if (EqualsNoCase(TrimSpace(last), "chunked")) framing = Framing::Chunked;
  } else {
    const std::vector<std::string_view> lengths = head.Values("Content-Length");
    for (size_t i = 0; i < lengths.size(); ++i) {
      uint64_t value = 0;
      if (!ParseDecimal(lengths[i], value) || (i > 0 && value != m_contentLength)) {
        return Fail(kHttpStateInvalid, 215, status, "Content-Length : %.64s", std::string(lengths[i]).c_str());
      }
      m_contentLength = value;
      framing = Framing::Length;
    }
    if (framing == Framing::Length && m_contentLength == 0) {
      return Fail(kHttpStateEmpty, 207, status, "%s", m_targetFile.c_str());
    }
  }
  if (JEX_Logger* logger = JEX_Logger::Instance()) {
    logger->LogToFile("HTTPLoader", 200, "%s Size : %u", m_path.c_str(), Clamp32(m_contentLength));
  }

  auto tooLarge = [this](uint64_t bytes) {
    return m_targetFile + " : " + std::to_string(bytes) + " bytes, more than the " + std::to_string(m_maxBytes) +
           " a download may take";
  };
  if (m_maxBytes != 0 && framing == Framing::Length && m_contentLength > m_maxBytes) {
    return Fail(kHttpStateFailed, 204, status, "%s", tooLarge(m_contentLength).c_str());
  }

  platform::UniqueFile file(PlatformCreateFile(m_targetFile));
  if (!file.IsOpen()) return Fail(kHttpStateFailed, 204, status, "%s", m_targetFile.c_str());
  Report(0, 1, "");

  // Everything below that fails leaves no half file behind and closes the report it opened.
  auto failBody = [&](uint32_t code, uint32_t failStatus, const std::string& detail) {
    file.Reset();
    platform::DeleteFile(m_targetFile);
    Report(1, 0, "");
    return Fail(code == 215 ? kHttpStateInvalid : kHttpStateFailed, code, failStatus, "%s", detail.c_str());
  };

  Body body(framing, m_contentLength, file.Get());
  const uint32_t total = Clamp32(m_contentLength);
  Body::Result result = Body::Result::More;
  auto feed = [&](const char* data, size_t size) {
    const uint64_t before = m_received;
    result = body.Feed(data, size, m_received);
    if (m_received != before) Report(Clamp32(m_received), total, m_targetFile.c_str());
  };

  feed(head.bytes.data() + head.headEnd, head.bytes.size() - head.headEnd);
  std::string().swap(head.bytes);

  // Not zero-filled: a download that trickles keeps resident only the pages its reads wrote.
  const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kReadSize);
  error_code readError;
  // The body is looked at after each read: what passes the bound is at most one read, and goes with the file.
  auto overBound = [this] { return m_maxBytes != 0 && m_received > m_maxBytes; };
  while (result == Body::Result::More && !overBound()) {
    if (Cancelled()) break;
    const size_t n = sockets.ReadSome(m_connectionId, buffer.get(), kReadSize, readError, m_cancel);
    if (readError) break;
    feed(buffer.get(), n);
  }

  if (overBound()) return failBody(204, status, tooLarge(m_received));

  if (result == Body::Result::WriteFailed) return failBody(204, status, m_targetFile);
  if (result == Body::Result::Malformed) return failBody(215, status, "Malformed chunk in " + m_targetFile);
  if (result == Body::Result::More) {
    if (Cancelled()) return failBody(206, 0, m_targetFile);
    if (readError != boost::asio::error::eof || !body.CompleteAtEnd()) {
      std::string detail = m_targetFile + " : " + std::to_string(m_received);
      if (framing == Framing::Length) detail += " of " + std::to_string(m_contentLength);
      detail += " bytes, " + readError.message();
      return failBody(205, status, detail);
    }
  }

  const bool closed = PlatformCloseFile(file.Release());
  if (!closed) {
    platform::DeleteFile(m_targetFile);
    Report(1, 0, "");
    return Fail(kHttpStateFailed, 204, status, "%s", m_targetFile.c_str());
  }
  Report(1, 0, "");
  m_state = kHttpStateDone;
  return true;
}
