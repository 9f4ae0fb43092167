// XML reader and writer: reference-counted document nodes, a forgiving parser and a writer, one template in a
// narrow build (UTF-8 std::string, the engine's) and a wide build (UTF-16 std::u16string, the installers').
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Parse and write results. Codes 22 and up report the limits on nesting and size and a failed read.
enum class XmlError : int32_t {
  None = 0,
  MissingEndTag = 1,  // a warning: the tree is kept
  Empty = 2,
  FirstNotStartTag = 3,
  MissingTagName = 4,
  MissingEndTagName = 5,
  NoMatchingQuote = 6,
  UnmatchedEndTag = 7,
  UnmatchedEndClearTag = 8,
  UnexpectedToken = 9,
  InvalidTag = 10,
  NoElements = 11,
  FileNotFound = 12,
  FirstTagNotFound = 13,
  UnknownCharacterEntity = 14,
  CharConversionError = 15,
  CannotOpenWriteFile = 16,
  CannotWriteFile = 17,
  Base64DataSizeIsNotMultipleOf4 = 18,
  Base64DecodeIllegalCharacter = 19,
  Base64DecodeTruncatedData = 20,
  Base64DecodeBufferTooSmall = 21,
  TooDeep = 22,         // elements nested deeper than kXmlMaxDepth
  TooLarge = 23,        // a file or text above kXmlMaxDocumentSize
  CannotReadFile = 24,  // the file opened but a read failed
};

// Fixed text of a code; "Unknown" for any other value.
const char* XmlErrorText(XmlError error);
const char* XmlErrorText(int32_t code);

// Error code with its 1-based line and column (both 0 when no position applies).
struct XmlResults {
  XmlError error = XmlError::None;
  int32_t line = 0;
  int32_t column = 0;
};

struct XmlPosition {
  int32_t line = 0;
  int32_t column = 0;
};

// Bounds on hostile input. Every element level counts (a declaration too); the top element is depth 1.
constexpr int32_t kXmlMaxDepth = 256;
// Bytes of a file, code units of a text. A parsed tree takes up to ~40 times its text, so this keeps a hostile
// document under a gigabyte while being far above any playlist, profile or install list.
constexpr size_t kXmlMaxDocumentSize = size_t{16} << 20;

// The three process-wide options, all on at start. Each build has its own set.
struct XmlOptions {
  bool utf8 = true;            // multibyte text steps as UTF-8 (else one byte per character); narrow build only
  bool detectUtf16 = true;     // files are tested for UTF-16 when read
  bool trimWhiteSpace = true;  // texts lose leading and trailing white space when read; WriteToFile formats
};
template <typename Ch>
XmlOptions& XmlProcessOptions();

template <typename Ch>
struct XmlAttribute {
  std::basic_string<Ch> name;
  std::optional<std::basic_string<Ch>> value;  // absent for an attribute written without "=" and value
};

// A verbatim section with its opening and closing tags.
template <typename Ch>
struct XmlClear {
  std::basic_string<Ch> value;
  std::basic_string<Ch> opening;
  std::basic_string<Ch> closing;
};

// Entries of XmlNodeData::order: index * 4 + kind.
enum : uint32_t { kXmlOrderChild = 0, kXmlOrderText = 2, kXmlOrderClear = 3 };

// One element. Its reference count is the number of handles to it plus one while it has a parent, so a child in a
// tree lives as long as the tree or a handle to it, whichever lasts longer.
template <typename Ch>
struct XmlNodeData {
  std::optional<std::basic_string<Ch>> name;  // absent for the unnamed top node of a parse
  bool declaration = false;                   // opened with "<?"
  XmlNodeData* parent = nullptr;
  std::vector<XmlNodeData*> children;
  std::vector<std::basic_string<Ch>> texts;  // entity-decoded character data
  std::vector<XmlClear<Ch>> clears;
  std::vector<XmlAttribute<Ch>> attributes;
  std::vector<uint32_t> order;  // children, texts and clears in document order
  int32_t refCount = 1;
};

template <typename Ch>
class BasicXmlNode {
 public:
  using Char = Ch;
  using String = std::basic_string<Ch>;
  using View = std::basic_string_view<Ch>;
  using Data = XmlNodeData<Ch>;
  // CreateString's depth for unformatted output.
  static constexpr uint32_t kUnformatted = 0xFFFFFFFFu;

  constexpr BasicXmlNode() noexcept = default;
  BasicXmlNode(const BasicXmlNode& other) noexcept;
  BasicXmlNode(BasicXmlNode&& other) noexcept : m_data(other.m_data) { other.m_data = nullptr; }
  BasicXmlNode& operator=(const BasicXmlNode& other) noexcept;
  BasicXmlNode& operator=(BasicXmlNode&& other) noexcept;
  ~BasicXmlNode() { Release(); }

  void Assign(const BasicXmlNode& other) { *this = other; }
  // Drops this handle's reference; the handle becomes the empty node.
  void Release() noexcept;

  bool IsEmpty() const { return m_data == nullptr; }
  explicit operator bool() const { return m_data != nullptr; }
  // Same element (or both empty).
  bool operator==(const BasicXmlNode& other) const { return m_data == other.m_data; }
  const Data* DataPointer() const { return m_data; }
  int32_t ReferenceCount() const { return m_data ? m_data->refCount : 0; }

  // Building. A non-empty parent receives the new node as its last child.
  static BasicXmlNode Create(String name, const BasicXmlNode& parent = {}, bool declaration = false);
  static BasicXmlNode CreateProfileRoot()
    requires std::same_as<Ch, char>;
  static BasicXmlNode CreateContentRoot()
    requires std::same_as<Ch, char16_t>;

  // New child inserted before the position-th child (appended for -1 or a position past the end); the empty
  // node when this node is empty.
  BasicXmlNode AddChild(String name, bool declaration = false, int32_t position = -1);
  BasicXmlNode AddChildCopy(View name) { return AddChild(String(name)); }
  BasicXmlNode AddItemChild()
    requires std::same_as<Ch, char>;
  // The stored record, valid until the node's attributes change; null on the empty node.
  XmlAttribute<Ch>* AddAttribute(String name, std::optional<String> value);
  XmlAttribute<Ch>* AddAttributeCopy(View name, std::optional<View> value);
  void AddText(String text);
  void AddTextCopy(View text) { AddText(String(text)); }
  // Null opening and closing mean "<![CDATA[" and "]]>".
  void AddClear(String value, const Ch* opening = nullptr, const Ch* closing = nullptr);

  // Reading. Name comparisons ignore ASCII case and compare whole names.
  bool IsNamed() const { return m_data && m_data->name; }
  View Name() const { return IsNamed() ? View(*m_data->name) : View(); }
  bool IsDeclaration() const { return m_data && m_data->declaration; }
  BasicXmlNode Parent() const;
  int32_t ChildCount() const { return m_data ? static_cast<int32_t>(m_data->children.size()) : 0; }
  int32_t TextCount() const { return m_data ? static_cast<int32_t>(m_data->texts.size()) : 0; }
  int32_t ClearCount() const { return m_data ? static_cast<int32_t>(m_data->clears.size()) : 0; }
  int32_t AttributeCount() const { return m_data ? static_cast<int32_t>(m_data->attributes.size()) : 0; }
  // Null when out of range.
  const String* TextAt(int32_t index) const;
  const XmlClear<Ch>* ClearAt(int32_t index) const;
  const XmlAttribute<Ch>* AttributeAt(int32_t index) const;
  int32_t OrderCount() const { return m_data ? static_cast<int32_t>(m_data->order.size()) : 0; }
  uint32_t OrderAt(int32_t index) const;

  int32_t CountChildren(View name) const;
  // The next child with that name from *iterator on (0 when iterator is null); *iterator is set past it.
  BasicXmlNode ChildByName(View name, int32_t* iterator = nullptr) const;
  BasicXmlNode NthChildByName(View name, int32_t n) const;
  BasicXmlNode ChildAt(int32_t index) const;
  // Null when absent, when the attribute has no value, or on the empty node.
  const String* AttributeValue(View name) const;

  // Removes the node from its parent's children and order; later child entries are renumbered.
  void Detach();
  // force: detaches the node and empties it and its whole subtree at once, whatever other handles there are
  // (they then see empty elements), and this handle becomes empty; otherwise the same as Release.
  void DeleteTree(bool force);
  // Shrinks the node's arrays to their sizes.
  void Compact();

  // Writing. Measures (null buffer) or writes the node and a terminating NUL (buffer of length + 1). Depth
  // kUnformatted gives unformatted output, any other value the number of tabs before the element.
  size_t CreateString(Ch* buffer, uint32_t depth = kUnformatted) const;
  String CreateStringAlloc(uint32_t depth = kUnformatted, size_t* length = nullptr) const;
  // UTF-16 LE file with byte-order mark and, unless the document starts with a declaration, an XML declaration.
  XmlError WriteToFile(const std::string& path) const
    requires std::same_as<Ch, char16_t>;

 private:
  explicit BasicXmlNode(Data* adopted) noexcept : m_data(adopted) {}
  static BasicXmlNode AddRef(Data* data) noexcept;

  Data* m_data = nullptr;

  template <typename>
  friend struct XmlNodeAccess;
};

using XmlNode = BasicXmlNode<char>;
using XmlNodeW = BasicXmlNode<char16_t>;

// The empty handles returned by every failed lookup and parse (constant-initialised, nothing to release).
inline const XmlNode XmlEmptyNode{};
inline const XmlNodeW XmlEmptyNodeW{};

// Required root tag of each build: "Playlist" (engine) and "content" (installers).
inline constexpr const char* kXmlPlaylistRoot = "Playlist";
inline constexpr const char16_t* kXmlContentRoot = u"content";
template <typename Ch>
constexpr const Ch* XmlDefaultRoot() {
  if constexpr (std::same_as<Ch, char>) {
    return kXmlPlaylistRoot;
  } else {
    return kXmlContentRoot;
  }
}

// Parses a text (up to its first NUL). requiredRoot null: the top as parsed, no root search. An empty text gives
// error 11; errors other than 0 and 1 give the empty node.
XmlNode XmlParseString(std::string_view text, XmlResults* results = nullptr,
                       const char* requiredRoot = kXmlPlaylistRoot);
XmlNodeW XmlParseString(std::u16string_view text, XmlResults* results = nullptr,
                        const char16_t* requiredRoot = kXmlContentRoot);

// Reads a whole file (UTF-8 path), detects UTF-16 (LE or BE, with or without byte-order mark), skips byte-order
// marks, converts to the build's encoding and parses.
template <typename Ch = char>
BasicXmlNode<Ch> XmlParseFile(const std::string& path, XmlResults* results = nullptr,
                              const Ch* requiredRoot = XmlDefaultRoot<Ch>());

// Engine build's checked open for playlists: sets the UTF-8 option from XmlGuessUtf8 on the file's first 200
// bytes, parses with root "Playlist", and on any error (warning 1 included) logs the message and gives the empty
// node, the error and its position in results.
XmlNode XmlOpenFileChecked(const std::string& path, XmlResults* results = nullptr);
// The message the checked open logs for a failure.
std::string XmlCheckedOpenMessage(const std::string& path, const XmlResults& results);

// Whether the first bytes (at most 200 looked at) look like UTF-8 text.
bool XmlGuessUtf8(const void* bytes, size_t count);
// The UTF-16 test of file reads: a byte-order mark, or (no UTF-8 mark) more than half of the first 256 code units
// with one zero and one non-zero byte. bigEndian receives the byte order.
bool XmlLooksLikeUtf16(const void* bytes, size_t count, bool* bigEndian = nullptr);

// Text routines.
std::string XmlDuplicateText(size_t count, std::string_view text);  // count 0: the whole text
std::u16string XmlDuplicateText(size_t count, std::u16string_view text);
std::string XmlEncodeEntities(std::string_view text);
std::u16string XmlEncodeEntities(std::u16string_view text);
size_t XmlEncodedLength(std::string_view text);
size_t XmlEncodedLength(std::u16string_view text);
// Named entities (any case) and numeric references (&#N; &#xH;, encoded as UTF-8 or UTF-16). Nothing, with the
// offset of the bad "&" in errorOffset, for an unknown entity or a reference to 0, a surrogate, a value above
// 0x10FFFF, without digits or without ";".
std::optional<std::string> XmlDecodeEntities(std::string_view text, size_t* errorOffset = nullptr);
std::optional<std::u16string> XmlDecodeEntities(std::u16string_view text, size_t* errorOffset = nullptr);
// The text begins with the name (any case) followed by tab, line feed, carriage return, space, "/", "<", "=",
// ">" or the end of the text.
bool XmlTagNameMatches(std::string_view name, std::string_view text);
bool XmlTagNameMatches(std::u16string_view name, std::u16string_view text);
// 1-based line and column of a position; a line feed starts a line, a multibyte sequence (narrow, UTF-8 option
// on) or a surrogate pair (wide) is one column.
XmlPosition XmlLineColumn(std::string_view text, size_t position);
XmlPosition XmlLineColumn(std::u16string_view text, size_t position);
// Strict conversions (the system's code page is UTF-8 here): nothing for unpaired surrogates or bad UTF-8.
std::optional<std::string> XmlWideToMultiByte(std::u16string_view text);
std::optional<std::u16string> XmlMultiByteToWide(std::string_view text);

extern template class BasicXmlNode<char>;
extern template class BasicXmlNode<char16_t>;
extern template XmlNode XmlParseFile<char>(const std::string&, XmlResults*, const char*);
extern template XmlNodeW XmlParseFile<char16_t>(const std::string&, XmlResults*, const char16_t*);
