// XML nodes: reference-counted handles, building, lookups, detaching, and the writer (CreateString, WriteToFile).
#include <algorithm>
#include <vector>

#include "core/xml.h"
#include "core/xml_internal.h"
#include "platform/file.h"

using namespace xml_detail;

namespace {

// Frees nodes whose count reached zero, and with them every child that only its parent held. Iterative, so a deep
// tree built by hand cannot exhaust the stack.
template <typename Ch>
void FreeData(XmlNodeData<Ch>* root) {
  // A child joins this list once its count has dropped to zero, so a node is deleted one time. A
  // child that a handle still holds is left out and lives on as the root of its own tree.
  std::vector<XmlNodeData<Ch>*> pending{root};
  while (!pending.empty()) {
    XmlNodeData<Ch>* d = pending.back();
    pending.pop_back();
    for (XmlNodeData<Ch>* child : d->children) {
      // Cleared before the count is tested, because a surviving child would otherwise point to the
      // parent that is deleted below.
      child->parent = nullptr;
      if (--child->refCount == 0) pending.push_back(child);
    }
    delete d;
  }
}

// Removes d from its parent's children and order and drops the parent's reference (the caller holds another).
template <typename Ch>
void Unlink(XmlNodeData<Ch>* d) {
  XmlNodeData<Ch>* p = d->parent;
  // A detached node has no parent's reference to give back, so its count must stay as it is.
  if (!p) return;
  auto it = std::find(p->children.begin(), p->children.end(), d);
  if (it != p->children.end()) {
    const uint32_t index = static_cast<uint32_t>(it - p->children.begin());
    p->children.erase(it);
    // An order entry packs index * 4 + kind. Once the removed child's entry is gone, the children
    // behind it move down one place: with child 1 removed, child 2's entry drops by 4 and then
    // means index 1. Text and clear entries index other vectors and stay unchanged.
    std::erase(p->order, index * 4 + kXmlOrderChild);
    for (uint32_t& entry : p->order) {
      if (entry % 4 == kXmlOrderChild && entry / 4 > index) entry -= 4;
    }
  }
  d->parent = nullptr;
  --d->refCount;
}

// Dry run of the writer. WriteNode makes the same calls on it as on BufferSink, so n becomes the
// length that CreateString reports. A change to one sink must be matched in the other, or a buffer
// sized by the count will not fit.
template <typename Ch>
struct CountSink {
  size_t n = 0;
  void Put(Ch) { ++n; }
  void Put(std::basic_string_view<Ch> v) { n += v.size(); }
  void Ascii(std::string_view a) { n += a.size(); }
  void Tabs(size_t k) { n += k; }
  // Must agree with what BufferSink::Encoded writes: the text a&b counts 7 units, two for the
  // letters and five for the entity.
  void Encoded(std::basic_string_view<Ch> v) { n += XmlEncodedLength(v); }
};

// Writes at p and moves it on without any bound. The buffer must hold the length CountSink finds
// plus one unit for the terminator, which CreateString adds after the last write.
template <typename Ch>
struct BufferSink {
  Ch* p;
  void Put(Ch c) { *p++ = c; }
  void Put(std::basic_string_view<Ch> v) { p = std::copy(v.begin(), v.end(), p); }
  void Ascii(std::string_view a) { p = std::copy(a.begin(), a.end(), p); }
  void Tabs(size_t k) { p = std::fill_n(p, k, Ch('\t')); }
  // Both quote characters are escaped as well, so an attribute value cannot end the double quotes
  // that WriteNode puts around it. Texts go through the same escaping.
  void Encoded(std::basic_string_view<Ch> v) {
    for (Ch c : v) {
      switch (Unit(c)) {
        case '&': Ascii("&amp;"); break;
        case '<': Ascii("&lt;"); break;
        case '>': Ascii("&gt;"); break;
        case '"': Ascii("&quot;"); break;
        case '\'': Ascii("&apos;"); break;
        default: Put(c);
      }
    }
  }
};

// One node and its content, formatted when formatted is set (depth then counts tabs).
template <typename Ch, typename Sink>
void WriteNode(const XmlNodeData<Ch>* d, size_t depth, bool formatted, Sink& out) {
  // Children, texts and clear sections have entries in order, attributes do not. A node with
  // attributes alone therefore counts as empty and gets the short close.
  const bool hasContent = !d->order.empty();
  // A node without a name, such as the parser's top node, writes nothing of its own, just its
  // content.
  if (d->name) {
    if (formatted) out.Tabs(depth);
    out.Put(Ch('<'));
    if (d->declaration) out.Put(Ch('?'));
    out.Put(std::basic_string_view<Ch>(*d->name));
    for (const XmlAttribute<Ch>& a : d->attributes) {
      if (a.name.empty()) continue;
      out.Put(Ch(' '));
      out.Put(std::basic_string_view<Ch>(a.name));
      // No value writes the bare name, while an empty value still writes the equals sign and two
      // quotes. The parser keeps the same distinction.
      if (a.value) {
        out.Ascii("=\"");
        out.Encoded(*a.value);
        out.Put(Ch('"'));
      }
    }
    if (d->declaration) {
      out.Ascii("?>");
    } else {
      out.Ascii(hasContent ? ">" : "/>");
    }
    if (formatted) out.Put(Ch('\n'));
  }
  // The parser hangs whatever follows a declaration below it as children. They are written at the
  // declaration's own depth, so they look like its siblings in the output.
  const size_t childDepth = (!d->name || d->declaration) ? depth : depth + 1;
  // Walking order instead of the three vectors keeps texts, children and clear sections
  // interleaved as they were added.
  for (uint32_t entry : d->order) {
    const uint32_t index = entry / 4;
    switch (entry % 4) {
      case kXmlOrderChild:
        WriteNode(d->children[index], childDepth, formatted, out);
        break;
      case kXmlOrderText:
        if (formatted) out.Tabs(depth + 1);
        out.Encoded(d->texts[index]);
        if (formatted) out.Put(Ch('\n'));
        break;
      case kXmlOrderClear: {
        const XmlClear<Ch>& c = d->clears[index];
        if (formatted) out.Tabs(depth + 1);
        // Written raw because the parser stores this content without decoding entities. Escaping
        // it here would change it at the next read.
        out.Put(std::basic_string_view<Ch>(c.opening));
        out.Put(std::basic_string_view<Ch>(c.value));
        out.Put(std::basic_string_view<Ch>(c.closing));
        if (formatted) out.Put(Ch('\n'));
        break;
      }
    }
  }
  // A declaration has no end tag even when it has children, and a node without content was already
  // closed in its start tag.
  if (d->name && !d->declaration && hasContent) {
    if (formatted) out.Tabs(depth);
    out.Ascii("</");
    out.Put(std::basic_string_view<Ch>(*d->name));
    out.Put(Ch('>'));
    if (formatted) out.Put(Ch('\n'));
  }
}

}  // namespace

template <typename Ch>
XmlNodeData<Ch>* XmlNodeAccess<Ch>::InsertChild(Data* parent, std::optional<String> name, bool declaration,
                                                int32_t position) {
  auto* child = new Data;
  child->name = std::move(name);
  child->declaration = declaration;
  child->parent = parent;
  const uint32_t count = static_cast<uint32_t>(parent->children.size());
  // The position counts children and ignores texts and clear sections between them. A negative
  // position or one at or past the end appends.
  if (position < 0 || static_cast<uint32_t>(position) >= count) {
    parent->children.push_back(child);
    parent->order.push_back(count * 4 + kXmlOrderChild);
    return child;
  }
  const uint32_t index = static_cast<uint32_t>(position);
  parent->children.insert(parent->children.begin() + index, child);
  // Renumbering comes first so that the index is free for the new child. With child 0, text 0,
  // child 1 and an insert at 1, the old child 1 becomes child 2 and the new entry goes right
  // before it: child 0, text 0, child 1, child 2.
  for (uint32_t& entry : parent->order) {
    if (entry % 4 == kXmlOrderChild && entry / 4 >= index) entry += 4;
  }
  // In document order the new child stands just before the child it displaced (now index + 1).
  auto at = std::find(parent->order.begin(), parent->order.end(), (index + 1) * 4 + kXmlOrderChild);
  parent->order.insert(at, index * 4 + kXmlOrderChild);
  return child;
}

template <typename Ch>
void XmlNodeAccess<Ch>::AppendText(Data* node, String text) {
  // The entry is made before the text is stored, while the size still equals the new text's index:
  // the third text gets index 2.
  node->order.push_back(static_cast<uint32_t>(node->texts.size()) * 4 + kXmlOrderText);
  node->texts.push_back(std::move(text));
}

template <typename Ch>
void XmlNodeAccess<Ch>::AppendClear(Data* node, String value, String opening, String closing) {
  node->order.push_back(static_cast<uint32_t>(node->clears.size()) * 4 + kXmlOrderClear);
  node->clears.push_back({std::move(value), std::move(opening), std::move(closing)});
}

// Gives back spare capacity once a node's content is complete. The vectors may reallocate, so
// pointers from AddAttribute, TextAt, ClearAt or AttributeAt must not be kept across this call.
template <typename Ch>
void XmlNodeAccess<Ch>::Compact(Data* node) {
  node->children.shrink_to_fit();
  node->texts.shrink_to_fit();
  node->clears.shrink_to_fit();
  node->attributes.shrink_to_fit();
  node->order.shrink_to_fit();
}

// The definitions live in this file and the header declares these two instantiations extern, so
// the parser links against the code produced here.
template struct XmlNodeAccess<char>;
template struct XmlNodeAccess<char16_t>;

template <typename Ch>
BasicXmlNode<Ch>::BasicXmlNode(const BasicXmlNode& other) noexcept : m_data(other.m_data) {
  if (m_data) ++m_data->refCount;
}

// The new data is counted before the old is released. That also keeps it alive when it hangs below
// the node this handle lets go, as when a document is replaced by one of its own children.
template <typename Ch>
BasicXmlNode<Ch>& BasicXmlNode<Ch>::operator=(const BasicXmlNode& other) noexcept {
  Data* data = other.m_data;  // other may be this handle
  if (data) ++data->refCount;
  Release();
  m_data = data;
  return *this;
}

// The reference moves over without a change of count, and the source is left empty. The self test
// is needed because Release would otherwise drop the data about to be taken.
template <typename Ch>
BasicXmlNode<Ch>& BasicXmlNode<Ch>::operator=(BasicXmlNode&& other) noexcept {
  if (this != &other) {
    Release();
    m_data = other.m_data;
    other.m_data = nullptr;
  }
  return *this;
}

// Leaves the handle empty, so a second call does nothing.
template <typename Ch>
void BasicXmlNode<Ch>::Release() noexcept {
  Data* d = m_data;
  m_data = nullptr;
  if (d && --d->refCount == 0) FreeData(d);  // a node in a tree is held by its parent, so it has none here
}

// The constructor from raw data takes over a reference without counting, so a handle to data
// already in use must come through here. Null gives an empty handle.
template <typename Ch>
BasicXmlNode<Ch> BasicXmlNode<Ch>::AddRef(Data* data) noexcept {
  if (data) ++data->refCount;
  return BasicXmlNode(data);
}

template <typename Ch>
BasicXmlNode<Ch> BasicXmlNode<Ch>::Create(String name, const BasicXmlNode& parent, bool declaration) {
  // AddChild changes the node, so it is called on a copy of the const handle. The copy shares the
  // same data, and the child lands in the caller's tree.
  if (parent.m_data) return BasicXmlNode(parent).AddChild(std::move(name), declaration);
  auto* d = new Data;
  d->name = std::move(name);
  d->declaration = declaration;
  return BasicXmlNode(d);
}

template <typename Ch>
BasicXmlNode<Ch> BasicXmlNode<Ch>::CreateProfileRoot()
  requires std::same_as<Ch, char>
{
  if constexpr (std::same_as<Ch, char>) return Create("Profile");
  else return {};
}

template <typename Ch>
BasicXmlNode<Ch> BasicXmlNode<Ch>::CreateContentRoot()
  requires std::same_as<Ch, char16_t>
{
  if constexpr (std::same_as<Ch, char16_t>) return Create(u"content");
  else return {};
}

template <typename Ch>
BasicXmlNode<Ch> BasicXmlNode<Ch>::AddChild(String name, bool declaration, int32_t position) {
  if (!m_data) return {};
  return AddRef(XmlNodeAccess<Ch>::InsertChild(m_data, std::move(name), declaration, position));
}

template <typename Ch>
BasicXmlNode<Ch> BasicXmlNode<Ch>::AddItemChild()
  requires std::same_as<Ch, char>
{
  if constexpr (std::same_as<Ch, char>) return AddChild("Item");
  else return {};
}

// Duplicate names are kept, and AttributeValue then finds the first. The returned pointer lasts
// until the attribute vector next grows, is compacted or is cleared.
template <typename Ch>
XmlAttribute<Ch>* BasicXmlNode<Ch>::AddAttribute(String name, std::optional<String> value) {
  if (!m_data) return nullptr;
  m_data->attributes.push_back({std::move(name), std::move(value)});
  return &m_data->attributes.back();
}

template <typename Ch>
XmlAttribute<Ch>* BasicXmlNode<Ch>::AddAttributeCopy(View name, std::optional<View> value) {
  std::optional<String> copy;
  if (value) copy.emplace(*value);
  return AddAttribute(String(name), std::move(copy));
}

template <typename Ch>
void BasicXmlNode<Ch>::AddText(String text) {
  if (m_data) XmlNodeAccess<Ch>::AppendText(m_data, std::move(text));
}

// Each missing mark falls back to its CDATA form on its own. The value is written raw, so one that
// contains its closing mark would end early when parsed again.
template <typename Ch>
void BasicXmlNode<Ch>::AddClear(String value, const Ch* opening, const Ch* closing) {
  if (!m_data) return;
  String open = opening ? String(opening) : FromAscii<Ch>("<![CDATA[");
  String close = closing ? String(closing) : FromAscii<Ch>("]]>");
  XmlNodeAccess<Ch>::AppendClear(m_data, std::move(value), std::move(open), std::move(close));
}

// Empty for a root, and also for a node that outlived its parent: a handle to a child does not
// keep the parent alive, and FreeData clears the link.
template <typename Ch>
BasicXmlNode<Ch> BasicXmlNode<Ch>::Parent() const {
  return m_data ? AddRef(m_data->parent) : BasicXmlNode();
}

// The pointer refers into the node's own vector and is valid only until the texts change or the
// node is freed.
template <typename Ch>
const std::basic_string<Ch>* BasicXmlNode<Ch>::TextAt(int32_t index) const {
  if (index < 0 || index >= TextCount()) return nullptr;
  return &m_data->texts[static_cast<size_t>(index)];
}

template <typename Ch>
const XmlClear<Ch>* BasicXmlNode<Ch>::ClearAt(int32_t index) const {
  if (index < 0 || index >= ClearCount()) return nullptr;
  return &m_data->clears[static_cast<size_t>(index)];
}

template <typename Ch>
const XmlAttribute<Ch>* BasicXmlNode<Ch>::AttributeAt(int32_t index) const {
  if (index < 0 || index >= AttributeCount()) return nullptr;
  return &m_data->attributes[static_cast<size_t>(index)];
}

// Callers split an entry as the writer does: entry / 4 is the index in the vector chosen by entry
// % 4.
template <typename Ch>
uint32_t BasicXmlNode<Ch>::OrderAt(int32_t index) const {
  if (index < 0 || index >= OrderCount()) return 0xFFFFFFFFu;
  return m_data->order[static_cast<size_t>(index)];
}

template <typename Ch>
int32_t BasicXmlNode<Ch>::CountChildren(View name) const {
  int32_t count = 0;
  if (!m_data) return 0;
  for (const Data* c : m_data->children) {
    if (c->name && EqualsNoCase(View(*c->name), name)) ++count;
  }
  return count;
}

// The iterator holds the index to start from and moves just past a hit. With children a, b, a and
// a start at 0, searching for a returns child 0 and sets 1, then returns child 2 and sets 3, then
// finds nothing and leaves 3. Negative values start at 0. Adding or removing children between
// calls shifts what it points at.
template <typename Ch>
BasicXmlNode<Ch> BasicXmlNode<Ch>::ChildByName(View name, int32_t* iterator) const {
  if (!m_data) return {};
  const size_t count = m_data->children.size();
  for (size_t i = iterator ? static_cast<size_t>(std::max(*iterator, 0)) : 0; i < count; ++i) {
    const Data* c = m_data->children[i];
    if (c->name && EqualsNoCase(View(*c->name), name)) {
      if (iterator) *iterator = static_cast<int32_t>(i + 1);
      return AddRef(m_data->children[i]);
    }
  }
  return {};
}

template <typename Ch>
BasicXmlNode<Ch> BasicXmlNode<Ch>::NthChildByName(View name, int32_t n) const {
  if (!m_data || n < 0) return {};
  for (Data* c : m_data->children) {
    // The name test comes first, so n counts down on matching children alone; n is zero-based.
    if (c->name && EqualsNoCase(View(*c->name), name) && n-- == 0) return AddRef(c);
  }
  return {};
}

template <typename Ch>
BasicXmlNode<Ch> BasicXmlNode<Ch>::ChildAt(int32_t index) const {
  if (index < 0 || index >= ChildCount()) return {};
  return AddRef(m_data->children[static_cast<size_t>(index)]);
}

template <typename Ch>
const std::basic_string<Ch>* BasicXmlNode<Ch>::AttributeValue(View name) const {
  if (!m_data) return nullptr;
  for (const XmlAttribute<Ch>& a : m_data->attributes) {
    // The first match decides, even when it has no value, so null means either no such attribute
    // or one without a value.
    if (EqualsNoCase(View(a.name), name)) return a.value ? &*a.value : nullptr;
  }
  return nullptr;
}

template <typename Ch>
void BasicXmlNode<Ch>::Detach() {
  if (m_data) Unlink(m_data);
}

// Without force this just lets go of the handle, and the tree stays if anything else holds it.
template <typename Ch>
void BasicXmlNode<Ch>::DeleteTree(bool force) {
  if (force && m_data) {
    Unlink(m_data);
    // Empty the whole subtree; nodes that other handles still hold stay allocated, empty and detached.
    std::vector<Data*> pending{m_data};
    while (!pending.empty()) {
      Data* d = pending.back();
      pending.pop_back();
      // The list is taken out first because the loop below still has to drop the parent's
      // reference to each child after the node itself has been emptied.
      std::vector<Data*> children = std::move(d->children);
      d->children.clear();
      d->texts.clear();
      d->clears.clear();
      d->attributes.clear();
      d->order.clear();
      XmlNodeAccess<Ch>::Compact(d);
      for (Data* child : children) {
        child->parent = nullptr;
        if (--child->refCount == 0) {
          FreeData(child);
        } else {
          pending.push_back(child);
        }
      }
    }
  }
  Release();
}

template <typename Ch>
void BasicXmlNode<Ch>::Compact() {
  if (m_data) XmlNodeAccess<Ch>::Compact(m_data);
}

// With no buffer it measures, with one it writes, and both return the length without the
// terminator. A node a holding an empty node b takes 15 units at depth 0, newlines and one tab
// included, so the buffer needs 16.
template <typename Ch>
size_t BasicXmlNode<Ch>::CreateString(Ch* buffer, uint32_t depth) const {
  // When unformatted, the depth is still handed down, but WriteNode then writes no tabs and
  // ignores it.
  const bool formatted = depth != kUnformatted;
  if (!m_data) {
    if (buffer) *buffer = Ch(0);
    return 0;
  }
  if (!buffer) {
    CountSink<Ch> counter;
    WriteNode(m_data, depth, formatted, counter);
    return counter.n;
  }
  BufferSink<Ch> writer{buffer};
  WriteNode(m_data, depth, formatted, writer);
  *writer.p = Ch(0);
  return static_cast<size_t>(writer.p - buffer);
}

template <typename Ch>
std::basic_string<Ch> BasicXmlNode<Ch>::CreateStringAlloc(uint32_t depth, size_t* length) const {
  String text(CreateString(nullptr, depth), Ch(0));
  CreateString(text.data(), depth);  // writes the terminator into the string's own terminator slot
  if (length) *length = text.size();
  return text;
}

template <typename Ch>
XmlError BasicXmlNode<Ch>::WriteToFile(const std::string& path) const
  requires std::same_as<Ch, char16_t>
{
  if constexpr (!std::same_as<Ch, char16_t>) {
    return XmlError::CannotOpenWriteFile;
  } else {
    const XmlOptions& options = XmlProcessOptions<char16_t>();
    // Indentation is added just when the parser is set to trim it away again. With trimming off,
    // the added line breaks would come back as texts of their own.
    const std::u16string body = CreateStringAlloc(options.trimWhiteSpace ? 0 : kUnformatted);
    platform::UniqueFile file(platform::FileOpen(path, platform::OpenMode::CreateWrite));
    if (!file.IsOpen()) return XmlError::CannotOpenWriteFile;

    // The declaration may be this node or the first child of an unnamed top. In both cases the
    // body already begins with one, and a second must not be put before it.
    const bool startsWithDeclaration =
        m_data && (m_data->declaration || (!m_data->name && ChildAt(0).IsDeclaration()));
    std::u16string text;
    if (!startsWithDeclaration) text = u"<?xml version=\"1.0\" encoding=\"utf-16\"?>\n";
    text += body;
    // The little-endian byte-order mark. The loop below splits units by shifting, so the low byte
    // comes first on any host: 0x263A becomes 3A 26.
    std::string bytes = "\xFF\xFE";
    bytes.reserve(2 + text.size() * 2);
    for (char16_t u : text) {
      bytes.push_back(static_cast<char>(u & 0xFF));
      bytes.push_back(static_cast<char>(u >> 8));
    }
    const bool written = platform::FileWrite(file.Get(), bytes.data(), bytes.size()) ==
                         static_cast<int64_t>(bytes.size());
    // Closing happens even after a failed write and is checked too, since buffered data can fail
    // at that point. Release hands over the handle so that the UniqueFile does not close it again.
    const bool closed = platform::FileClose(file.Release());
    return written && closed ? XmlError::None : XmlError::CannotWriteFile;
  }
}

// Some compilers instantiate every member here, also those whose constraint names the other character type; the
// constrained members therefore keep the other type's body out with `if constexpr`.
template class BasicXmlNode<char>;
template class BasicXmlNode<char16_t>;
