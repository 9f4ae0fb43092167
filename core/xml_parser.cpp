// XML parser: tokens, elements, clear sections, the string and file parses and the engine's checked open.
#include <algorithm>
#include <array>
#include <optional>

#include "core/logger.h"
#include "core/xml.h"
#include "core/xml_internal.h"
#include "platform/file.h"

using namespace xml_detail;

namespace {

// Marks around a section that is taken as a whole: nothing between them is split into tokens or
// decoded.
struct ClearTag {
  std::string_view opening;
  std::string_view closing;
};
// Searched in this order; openings compared without case.
constexpr std::array<ClearTag, 5> kClearTags = {{
    {"<![CDATA[", "]]>"},
    {"<!DOCTYPE", ">"},
    {"<PRE>", "</PRE>"},
    {"<Script>", "</Script>"},
    {"<!--", "-->"},
}};
// Position of the DOCTYPE entry in the table above, and to be kept in step with it, because
// ParseClearTag chooses the closing mark by this index.
constexpr size_t kDoctype = 1;

// Log codes used by the checked open.
constexpr uint32_t kLogCannotOpenFile = 107;
constexpr uint32_t kLogCannotReadFile = 119;
constexpr uint32_t kLogPlaylistLoadError = 900;

// State of one parse (XmlParser).
template <typename Ch>
class XmlParser {
 public:
  using View = std::basic_string_view<Ch>;
  using String = std::basic_string<Ch>;
  using Data = XmlNodeData<Ch>;
  using Access = XmlNodeAccess<Ch>;

  // The text is held as a view and the options by reference, so both must outlive the parser.
  // Tokens are offsets into the same text.
  XmlParser(View text, const XmlOptions& options) : m_text(text), m_options(options) {}

  // Parses a node's content: the top call in content mode, every other one inside its own start tag after the
  // name. False on an error (recorded); true when the node is complete, possibly with a pending end tag.
  bool ParseElement(Data* node, int32_t depth, bool contentMode);

  // Errors win over a warning; the first of each is kept.
  void Fail(XmlError error, size_t position) {
    if (m_error == XmlError::None || m_error == XmlError::MissingEndTag) {
      m_error = error;
      m_errorPosition = position;
    }
  }
  void Warn(size_t position) {
    if (m_error == XmlError::None) {
      m_error = XmlError::MissingEndTag;
      m_errorPosition = position;
    }
  }

  XmlError Error() const { return m_error; }
  size_t ErrorPosition() const { return m_errorPosition; }
  bool HasPendingEndTag() const { return m_pendingEnd.has_value(); }
  size_t PendingEndPosition() const { return m_pendingEndPosition; }

 private:
  // Inside a start tag, Text, Equals and Quoted build attributes. In content they are passed over,
  // and the text is cut from the source by position once a tag or section begins, so spacing
  // between words is kept exactly.
  enum class Kind { End, Clear, EndTag, Declaration, Tag, ShortClose, Equals, Close, Quoted, Text };
  struct Token {
    Kind kind = Kind::End;
    size_t start = 0;  // where the token begins (after skipped white space)
    size_t begin = 0;  // content of a text or quoted token (quotes excluded)
    size_t end = 0;
    size_t clear = 0;  // clear-tag table index
  };

  Token NextToken();
  size_t ScanText(size_t from) const;
  bool AddTextSpan(Data* node, size_t from, size_t to);
  bool ParseClearTag(Data* node, const Token& token);
  bool StoreAttribute(Data* node, const Token& name, const Token* value);
  View Span(const Token& t) const { return m_text.substr(t.begin, t.end - t.begin); }

  View m_text;
  const XmlOptions& m_options;
  size_t m_pos = 0;
  XmlError m_error = XmlError::None;
  size_t m_errorPosition = 0;
  // Name of an end tag that did not fit the element that read it. It travels up through the
  // ParseElement calls until an ancestor of that name takes it.
  std::optional<String> m_pendingEnd;
  size_t m_pendingEndPosition = 0;
};

// A slash ends the text only directly before a right angle bracket, so an unquoted value such as
// a/b stays one token.
template <typename Ch>
size_t XmlParser<Ch>::ScanText(size_t i) const {
  const size_t n = m_text.size();
  while (i < n) {
    const Ch c = m_text[i];
    if (IsSpace(c) || c == Ch('<') || c == Ch('>') || c == Ch('=') ||
        (c == Ch('/') && i + 1 < n && m_text[i + 1] == Ch('>'))) {
      break;
    }
    // CharLength is at least 1, so the loop advances on every pass.
    i += CharLength(m_text, i, m_options.utf8);
  }
  return std::min(i, n);
}

template <typename Ch>
typename XmlParser<Ch>::Token XmlParser<Ch>::NextToken() {
  const size_t n = m_text.size();
  while (m_pos < n && IsSpace(m_text[m_pos])) ++m_pos;
  Token t;
  // At the end of the text this default token goes back as End, with start equal to the text
  // length.
  t.start = m_pos;
  if (m_pos >= n) return t;
  // Tried before the plain bracket tests, because these openings begin with a left angle bracket
  // too and would otherwise become Tag tokens. The PRE and Script entries include the right
  // bracket, so such a tag with attributes is parsed as an ordinary element.
  for (size_t i = 0; i < kClearTags.size(); ++i) {
    if (StartsWithAsciiNoCase(m_text, m_pos, kClearTags[i].opening)) {
      t.kind = Kind::Clear;
      t.clear = i;
      m_pos += kClearTags[i].opening.size();
      return t;
    }
  }
  const Ch c = m_text[m_pos];
  const Ch next = m_pos + 1 < n ? m_text[m_pos + 1] : Ch(0);
  auto simple = [&](Kind kind, size_t length) {
    t.kind = kind;
    m_pos += length;
    return t;
  };
  if (c == Ch('<')) {
    if (next == Ch('/')) return simple(Kind::EndTag, 2);
    if (next == Ch('?')) return simple(Kind::Declaration, 2);
    return simple(Kind::Tag, 1);
  }
  if (c == Ch('/') && next == Ch('>')) return simple(Kind::ShortClose, 2);
  if (c == Ch('=')) return simple(Kind::Equals, 1);
  if (c == Ch('>')) return simple(Kind::Close, 1);
  size_t textFrom = m_pos;
  if (c == Ch('"') || c == Ch('\'')) {
    // A left angle bracket stops the search for the closing quote. Otherwise a lone quote in
    // running text could swallow the tags that follow it.
    size_t j = m_pos + 1;
    while (j < n && m_text[j] != c && m_text[j] != Ch('<')) ++j;
    if (j < n && m_text[j] == c) {
      t.kind = Kind::Quoted;
      t.begin = m_pos + 1;
      t.end = j;
      m_pos = j + 1;
      return t;
    }
    textFrom = m_pos + 1;  // no closing quote before "<" or the end: a text token that begins with the quote
  }
  t.kind = Kind::Text;
  t.begin = m_pos;
  // The token is at least one unit long: the delimiters were handled above, and textFrom lies past
  // an unclosed quote. Without that progress ParseElement would loop forever on the same position.
  t.end = ScanText(textFrom);
  m_pos = t.end;
  if (m_pos < n && IsSpace(m_text[m_pos])) ++m_pos;
  return t;
}

// With trimming on, a span of white space alone adds nothing. With it off, line breaks between
// tags become texts in the node. Spaces inside the span are kept either way.
template <typename Ch>
bool XmlParser<Ch>::AddTextSpan(Data* node, size_t from, size_t to) {
  if (m_options.trimWhiteSpace) {
    while (from < to && IsSpace(m_text[from])) ++from;
    while (to > from && IsSpace(m_text[to - 1])) --to;
  }
  if (to <= from) return true;
  size_t offset = 0;
  std::optional<String> text = XmlDecodeEntities(m_text.substr(from, to - from), &offset);
  if (!text) {
    // The offset counts from the trimmed start, and from has moved along with the trimming, so the
    // sum is a position in the whole document.
    Fail(XmlError::UnknownCharacterEntity, from + offset);
    return false;
  }
  Access::AppendText(node, std::move(*text));
  return true;
}

// Runs with m_pos just behind the opening mark and leaves it just behind the closing one, so the
// caller can start the next text there.
template <typename Ch>
bool XmlParser<Ch>::ParseClearTag(Data* node, const Token& token) {
  const ClearTag& tag = kClearTags[token.clear];
  std::string_view closing = tag.closing;
  if (token.clear == kDoctype) {
    // An internal subset ("<" before the first ">") makes this occurrence end at "]>".
    size_t i = m_pos;
    while (i < m_text.size() && m_text[i] != Ch('>') && m_text[i] != Ch('<')) ++i;
    // For a DOCTYPE with a bracketed list of declarations, the first right angle bracket closes
    // the first inner declaration and not the DOCTYPE, so the search must look for the longer
    // mark.
    if (i < m_text.size() && m_text[i] == Ch('<')) closing = "]>";
  }
  const size_t at = FindAsciiNoCase(m_text, m_pos, closing);
  if (at == View::npos) {
    // Reported at the opening mark, which shows the section left open; the end of the text would
    // not.
    Fail(XmlError::UnmatchedEndClearTag, token.start);
    return false;
  }
  // The closing mark really used is stored, so the writer reproduces it. The opening comes from
  // the table, so a lower-case one in the source is written back in the table's spelling.
  Access::AppendClear(node, String(m_text.substr(m_pos, at - m_pos)), FromAscii<Ch>(tag.opening),
                      FromAscii<Ch>(closing));
  m_pos = at + closing.size();
  return true;
}

// Drops a declaration's final "?" (as in <?xml version="1.0"?>).
template <typename Ch>
std::basic_string_view<Ch> WithoutQuestionMark(std::basic_string_view<Ch> text, bool declaration) {
  // ScanText does not stop at a question mark, so the one that ends a declaration arrives glued to
  // the last text or as a token of its own.
  if (declaration && !text.empty() && text.back() == Ch('?')) text.remove_suffix(1);
  return text;
}

template <typename Ch>
bool XmlParser<Ch>::StoreAttribute(Data* node, const Token& name, const Token* value) {
  if (!value) {
    const View n = WithoutQuestionMark(Span(name), node->declaration);
    // After a quoted last value the declaration's question mark forms a token alone. Dropping it
    // leaves an empty name, and nothing is stored.
    if (!n.empty()) node->attributes.push_back({String(n), std::nullopt});
    return true;
  }
  size_t offset = 0;
  std::optional<String> decoded = XmlDecodeEntities(WithoutQuestionMark(Span(*value), node->declaration), &offset);
  if (!decoded) {
    Fail(XmlError::UnknownCharacterEntity, value->begin + offset);
    return false;
  }
  node->attributes.push_back({String(Span(name)), std::move(decoded)});
  return true;
}

// One loop covers both halves of an element: attributes until the closing bracket sets
// contentMode, then content. Each child is parsed by a nested call, which leaves m_pos behind that
// child.
template <typename Ch>
bool XmlParser<Ch>::ParseElement(Data* node, int32_t depth, bool contentMode) {
  size_t textStart = m_pos;
  // A name is held back until the next token shows whether a value follows. An equals sign leads
  // to one; another name or the end of the tag stores it without a value.
  std::optional<Token> pendingName;
  bool expectValue = false;
  for (;;) {
    const Token t = NextToken();
    if (!contentMode) {
      if (expectValue) {
        if (t.kind != Kind::Text && t.kind != Kind::Quoted) {
          Fail(XmlError::UnexpectedToken, t.start);
          return false;
        }
        if (!StoreAttribute(node, *pendingName, &t)) return false;
        pendingName.reset();
        expectValue = false;
        continue;
      }
      if (t.kind == Kind::Text) {
        // The result needs no test: without a value nothing is decoded, so StoreAttribute returns
        // true.
        if (pendingName) StoreAttribute(node, *pendingName, nullptr);
        pendingName = t;
        continue;
      }
      if (pendingName && t.kind == Kind::Equals) {
        expectValue = true;
        continue;
      }
      if (t.kind != Kind::Close && t.kind != Kind::ShortClose) {
        Fail(XmlError::UnexpectedToken, t.start);
        return false;
      }
      if (pendingName) StoreAttribute(node, *pendingName, nullptr);
      pendingName.reset();
      if (t.kind == Kind::ShortClose) {
        Access::Compact(node);
        return true;
      }
      // This also holds for a declaration, so what follows it is parsed as its children. The
      // writer and the search for the required root both count on that shape.
      contentMode = true;
      textStart = m_pos;
      continue;
    }

    switch (t.kind) {
      case Kind::Tag:
      case Kind::Declaration: {
        // The text before the tag is stored first, so that order places it ahead of the child.
        if (!AddTextSpan(node, textStart, t.start)) return false;
        const Token name = NextToken();
        if (name.kind != Kind::Text) {
          Fail(XmlError::MissingTagName, t.start);
          return false;
        }
        // Bounds the recursion of this method, and of WriteNode for parsed trees. The top runs at
        // depth 0 and its children at 1, so at most kXmlMaxDepth levels hang below it.
        if (depth >= kXmlMaxDepth) {
          Fail(XmlError::TooDeep, t.start);
          return false;
        }
        const bool declaration = t.kind == Kind::Declaration;
        View childName = Span(name);
        // The question mark is dropped unless nothing would be left; a declaration named by the
        // mark alone keeps it, so the name is not empty.
        if (WithoutQuestionMark(childName, declaration).size() > 0) {
          childName = WithoutQuestionMark(childName, declaration);
        }
        // Linked in before it is parsed, so after an error the half-built child is freed together
        // with the top.
        Data* child = Access::InsertChild(node, String(childName), declaration, -1);
        if (!ParseElement(child, depth + 1, false)) return false;
        // The child met an end tag that was not its own. If b is open inside a and the end tag of
        // a comes, b returns with a pending, and a takes it here and ends as well. On another name
        // this node ends too and leaves it pending for its parent.
        if (m_pendingEnd) {
          // The node without a name is the top, so no open element was left to match.
          if (!node->name) {
            Fail(XmlError::UnmatchedEndTag, m_pendingEndPosition);
            return false;
          }
          if (EqualsNoCase(View(*m_pendingEnd), View(*node->name))) m_pendingEnd.reset();
          Access::Compact(node);
          return true;
        }
        textStart = m_pos;
        break;
      }
      case Kind::EndTag: {
        if (!AddTextSpan(node, textStart, t.start)) return false;
        const Token name = NextToken();
        if (name.kind != Kind::Text || NextToken().kind != Kind::Close) {
          Fail(XmlError::MissingEndTagName, t.start);
          return false;
        }
        if (!node->name || !EqualsNoCase(Span(name), View(*node->name))) {
          // A mismatch is just a warning at first, because an ancestor may still own the end tag.
          // It becomes an error when the top is reached.
          Warn(t.start);
          m_pendingEnd = String(Span(name));
          m_pendingEndPosition = t.start;
        }
        Access::Compact(node);
        return true;
      }
      case Kind::Clear:
        if (!AddTextSpan(node, textStart, t.start) || !ParseClearTag(node, t)) return false;
        textStart = m_pos;
        break;
      case Kind::End:
        if (!AddTextSpan(node, textStart, m_text.size())) return false;
        // At the end of the text all open elements end one after another. The deepest warns first,
        // and Warn ignores the rest. Declarations need no end tag, and the top has neither name
        // nor parent.
        if (node->name && !node->declaration && node->parent) Warn(m_text.size());
        Access::Compact(node);
        return true;
      default:
        break;  // other tokens belong to the text
    }
  }
}

template <typename Ch>
BasicXmlNode<Ch> ParseStringT(std::basic_string_view<Ch> text, XmlResults* results, const Ch* requiredRoot) {
  using Node = BasicXmlNode<Ch>;
  using View = std::basic_string_view<Ch>;
  XmlResults r;
  auto finish = [&](Node node) {
    if (results) *results = r;
    return node;
  };
  // The text ends at its first zero unit. With none, find returns npos and the whole view is kept.
  text = text.substr(0, text.find(Ch(0)));
  if (text.empty()) {
    r.error = XmlError::NoElements;
    return finish({});
  }
  if (text.size() > kXmlMaxDocumentSize) {
    r.error = XmlError::TooLarge;
    return finish({});
  }

  XmlParser<Ch> parser(text, XmlProcessOptions<Ch>());
  // An unnamed node collects everything at document level, since there may be several nodes, texts
  // and clear sections beside the root.
  Node top = XmlNodeAccess<Ch>::Adopt(new XmlNodeData<Ch>);
  // An end tag read by the top itself returns success with the name still pending, so the leftover
  // is turned into an error here.
  if (parser.ParseElement(XmlNodeAccess<Ch>::Get(top), 0, true) && parser.HasPendingEndTag()) {
    parser.Fail(XmlError::UnmatchedEndTag, parser.PendingEndPosition());
  }
  r.error = parser.Error();
  if (r.error != XmlError::None) {
    const XmlPosition p = XmlLineColumn(text, parser.ErrorPosition());
    r.line = p.line;
    r.column = p.column;
  }
  // A missing end tag still yields the tree, with the error set in the results. Callers that want
  // strict input must look at the error and not just at the node.
  if (r.error != XmlError::None && r.error != XmlError::MissingEndTag) return finish({});
  // The wrapper goes when it holds a single child and nothing else; the child's new handle keeps
  // it alive while the old top is freed. A comment before the root keeps the wrapper, as does
  // surrounding white space when trimming is off.
  if (top.ChildCount() == 1 && top.TextCount() == 0 && top.ClearCount() == 0) top = top.ChildAt(0);

  if (requiredRoot && !EqualsNoCase(top.Name(), View(requiredRoot))) {
    Node searched = top;
    Node found;
    for (int32_t i = 0; i < searched.ChildCount();) {
      Node child = searched.ChildAt(i);
      if (child.IsNamed() && EqualsNoCase(child.Name(), View(requiredRoot))) {
        found = child;
        break;
      }
      // What follows a declaration lies inside it, so the search moves down into the first one it
      // meets and starts again at its first child.
      if (child.IsDeclaration()) {
        searched = child;
        i = 0;
        continue;
      }
      ++i;
    }
    if (!found) {
      r = {XmlError::FirstTagNotFound, 0, 0};
      return finish({});
    }
    // Let go first, so that the assignment below drops the last reference to the nodes above the
    // root and clears the root's parent link.
    searched.Release();
    top = found;  // the nodes above it go with the old top; the root stays, detached
  }
  return finish(top);
}

// Reads a whole file, bounded by kXmlMaxDocumentSize.
XmlError ReadWholeFile(const std::string& path, std::string& bytes) {
  // Some systems let a directory be opened and fail only at the read, so it is ruled out
  // beforehand and reported as not found.
  if (platform::DirectoryExists(path)) return XmlError::FileNotFound;
  platform::UniqueFile file(platform::FileOpen(path, platform::OpenMode::Read));
  if (!file.IsOpen()) return XmlError::FileNotFound;
  const int64_t size = platform::FileSize(file.Get());
  if (size > static_cast<int64_t>(kXmlMaxDocumentSize)) return XmlError::TooLarge;
  bytes.reserve(size > 0 ? static_cast<size_t>(size) : 0);
  char chunk[65536];
  for (;;) {
    const int64_t got = platform::FileRead(file.Get(), chunk, sizeof chunk);
    if (got < 0) return XmlError::CannotReadFile;
    if (got == 0) break;
    // Checked again while reading, because the reported size may be unavailable or the file may
    // grow in the meantime.
    if (bytes.size() + static_cast<size_t>(got) > kXmlMaxDocumentSize) return XmlError::TooLarge;
    bytes.append(chunk, static_cast<size_t>(got));
  }
  return bytes.empty() ? XmlError::Empty : XmlError::None;
}

// UTF-16 bytes after an optional byte-order mark; nothing for an odd byte count.
std::optional<std::u16string> Utf16FromBytes(std::string_view bytes, bool bigEndian) {
  const auto b0 = static_cast<uint8_t>(bytes.size() >= 2 ? bytes[0] : 0);
  const auto b1 = static_cast<uint8_t>(bytes.size() >= 2 ? bytes[1] : 0);
  // The mark is removed only when it agrees with the given byte order; otherwise its two bytes
  // stay in the text.
  if ((!bigEndian && b0 == 0xFF && b1 == 0xFE) || (bigEndian && b0 == 0xFE && b1 == 0xFF)) bytes.remove_prefix(2);
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::u16string text(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    // Picks the two halves by byte order: the bytes 41 00 in little-endian and 00 41 in big-endian
    // both give the letter A.
    const auto lo = static_cast<uint8_t>(bytes[2 * i + (bigEndian ? 1 : 0)]);
    const auto hi = static_cast<uint8_t>(bytes[2 * i + (bigEndian ? 0 : 1)]);
    text[i] = static_cast<char16_t>(lo | (hi << 8));
  }
  return text;
}

std::string_view WithoutUtf8Mark(std::string_view bytes) {
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  return bytes;
}

}  // namespace

XmlNode XmlParseString(std::string_view text, XmlResults* results, const char* requiredRoot) {
  return ParseStringT(text, results, requiredRoot);
}

XmlNodeW XmlParseString(std::u16string_view text, XmlResults* results, const char16_t* requiredRoot) {
  return ParseStringT(text, results, requiredRoot);
}

template <typename Ch>
BasicXmlNode<Ch> XmlParseFile(const std::string& path, XmlResults* results, const Ch* requiredRoot) {
  auto fail = [&](XmlError error) {
    if (results) *results = {error, 0, 0};
    return BasicXmlNode<Ch>();
  };
  std::string bytes;
  if (XmlError e = ReadWholeFile(path, bytes); e != XmlError::None) return fail(e);

  bool bigEndian = false;
  // The detection also reports the byte order, which Utf16FromBytes needs. With detectUtf16 off
  // the test is skipped and the bytes are taken as narrow text.
  const bool utf16 = XmlProcessOptions<Ch>().detectUtf16 && XmlLooksLikeUtf16(bytes.data(), bytes.size(), &bigEndian);
  if constexpr (std::same_as<Ch, char>) {
    if (!utf16) return XmlParseString(WithoutUtf8Mark(bytes), results, requiredRoot);
    std::optional<std::u16string> wide = Utf16FromBytes(bytes, bigEndian);
    // UTF-16 content is converted for the narrow build first, so the parser sees one encoding. An
    // odd byte count leaves wide empty and ends in the same conversion error.
    std::optional<std::string> text = wide ? XmlWideToMultiByte(*wide) : std::nullopt;
    if (!text) return fail(XmlError::CharConversionError);
    return XmlParseString(*text, results, requiredRoot);
  } else {
    // The reverse for the wide build: UTF-16 bytes are used directly, and other content is widened
    // after its UTF-8 mark is removed.
    std::optional<std::u16string> text =
        utf16 ? Utf16FromBytes(bytes, bigEndian) : XmlMultiByteToWide(WithoutUtf8Mark(bytes));
    if (!text) return fail(XmlError::CharConversionError);
    return XmlParseString(*text, results, requiredRoot);
  }
}

template XmlNode XmlParseFile<char>(const std::string&, XmlResults*, const char*);
template XmlNodeW XmlParseFile<char16_t>(const std::string&, XmlResults*, const char16_t*);

std::string XmlCheckedOpenMessage(const std::string& path, const XmlResults& results) {
  const bool noRoot = results.error == XmlError::FirstTagNotFound;
  std::string message = "XML Parsing error inside file '" + path + "'.\n" + XmlErrorText(results.error) +
                        "\nAt line " + std::to_string(results.line) + ", column " +
                        std::to_string(results.column) + ".\n";
  if (noRoot) message += std::string("First Tag should be '") + kXmlPlaylistRoot + "'.\n";
  return message;
}

XmlNode XmlOpenFileChecked(const std::string& path, XmlResults* results) {
  {
    // The block closes this first handle before XmlParseFile opens the file again. A file that
    // does not open is passed over here, and the parse reports the error.
    platform::UniqueFile file(platform::FileOpen(path, platform::OpenMode::Read));
    if (file.IsOpen()) {
      char head[200];
      size_t count = 0;
      // A read may deliver less than asked for, so it repeats until 200 bytes are there or the
      // file ends or fails.
      for (int64_t got; count < sizeof head &&
                        (got = platform::FileRead(file.Get(), head + count, sizeof head - count)) > 0;) {
        count += static_cast<size_t>(got);
      }
      // Must be set before the parse, which steps through characters by this same option.
      XmlProcessOptions<char>().utf8 = XmlGuessUtf8(head, count);
    }
  }
  XmlResults r;
  XmlNode node = XmlParseFile<char>(path, &r, kXmlPlaylistRoot);
  // Stricter than the plain parse: the missing-end-tag warning counts as well, and the tree it
  // came with is dropped below.
  if (r.error != XmlError::None) {
    // No error box and no exit: a bad playlist from a page must not end the engine that serves every window.
    node.Release();
    if (JEX_Logger* log = JEX_Logger::Instance()) {
      std::string message = XmlCheckedOpenMessage(path, r);
      // The message has several lines, and a log entry should be one. The final line break turns
      // into a space and is cut off.
      std::replace(message.begin(), message.end(), '\n', ' ');
      while (!message.empty() && message.back() == ' ') message.pop_back();
      const uint32_t code = r.error == XmlError::FileNotFound    ? kLogCannotOpenFile
                            : r.error == XmlError::CannotReadFile ? kLogCannotReadFile
                                                                  : kLogPlaylistLoadError;
      // The message contains the path, so it goes in as an argument; a percent sign in it is then
      // not read as a format.
      log->Log("Xml", code, "%s", message.c_str());
    }
  }
  if (results) *results = r;
  return node;
}
