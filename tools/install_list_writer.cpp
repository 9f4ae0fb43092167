// Install-list writer: the document built as UTF-8 text, then encoded, then damaged as asked.
#include "tools/install_list_writer.h"

#include <cstdio>

#include <cryptopp/sha.h>

namespace pomly_tools {

namespace {

// Assembles the list as one UTF-8 string, converts it to the requested encoding and cuts it last,
// so a truncation length counts encoded bytes, byte order mark included. Escape serves element
// text only, where quotes may stand as they are. The file key is computed separately, from
// whatever bytes the caller passes.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// UTF-8 to UTF-16 LE bytes; the fixtures' texts are valid UTF-8.
std::string ToUtf16Le(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t point = c;
    size_t length = 1;
    // Tested from the highest lead byte down, because 0xF0 would also pass the 0xC0 test.
    if (c >= 0xF0) {
      point = c & 0x07;
      length = 4;
    } else if (c >= 0xE0) {
      point = c & 0x0F;
      length = 3;
    } else if (c >= 0xC0) {
      point = c & 0x1F;
      length = 2;
    }
    // Each continuation byte adds six bits: E2 82 AC gives 0x20AC, written as AC 20.
    for (size_t k = 1; k < length && i + k < text.size(); ++k) point = (point << 6) | (text[i + k] & 0x3F);
    i += length;
    auto unit = [&out](uint32_t u) {
      out.push_back(static_cast<char>(u & 0xFF));
      out.push_back(static_cast<char>(u >> 8));
    };
    // U+1F600 leaves 0xF600 after the subtraction and becomes the surrogate pair D83D DE00.
    if (point >= 0x10000) {
      point -= 0x10000;
      unit(0xD800 + (point >> 10));
      unit(0xDC00 + (point & 0x3FF));
    } else {
      unit(point);
    }
  }
  return out;
}

std::string Hex(const CryptoPP::byte* digest) {
  std::string out;
  char pair[3];
  for (int i = 0; i < 20; ++i) {
    // Two digits and the terminator fill the buffer. Zero padding turns 0x0A into "0A", so the
    // result always has 40 characters.
    std::snprintf(pair, sizeof pair, "%02X", digest[i]);
    out += pair;
  }
  return out;
}

std::string Sha1Hex(const std::string& bytes) {
  CryptoPP::byte digest[CryptoPP::SHA1::DIGESTSIZE];
  CryptoPP::SHA1().CalculateDigest(digest, reinterpret_cast<const CryptoPP::byte*>(bytes.data()), bytes.size());
  return Hex(digest);
}

}  // namespace

std::string WriteInstallList(const std::vector<ListItem>& items, ListEncoding encoding, const ListDamage& damage) {
  const bool wide = encoding == ListEncoding::Utf16Bom || encoding == ListEncoding::Utf16NoBom;
  std::string text;
  if (damage.declaration) {
    text += std::string("<?xml version=\"1.0\" encoding=\"") + (wide ? "utf-16" : "utf-8") + "\"?>\n";
  }
  text += "<" + damage.rootName + ">\n";
  for (const ListItem& item : items) {
    text += "  <" + item.element + ">\n";
    for (const auto& [name, value] : item.texts) {
      const std::string body = item.cdata ? "<![CDATA[" + value + "]]>" : Escape(value);
      text += "    <" + name + ">" + body + "</" + name + ">\n";
    }
    text += "  </" + item.element + ">\n";
  }
  if (!damage.dropLastEndTag) text += "</" + damage.rootName + ">\n";

  std::string bytes;
  switch (encoding) {
    case ListEncoding::Utf16Bom: bytes = "\xFF\xFE" + ToUtf16Le(text); break;
    case ListEncoding::Utf16NoBom: bytes = ToUtf16Le(text); break;
    case ListEncoding::Utf8Bom: bytes = "\xEF\xBB\xBF" + text; break;
    case ListEncoding::Ascii: bytes = text; break;
  }
  // The cut ignores unit boundaries: 5 bytes of a UTF-16 file with a mark keep the mark, one
  // character and half of the next.
  if (damage.truncateTo < bytes.size()) bytes.resize(damage.truncateTo);
  return bytes;
}

std::string ListFileKey(const std::string& bytes, const std::string& keyConstant) {
  // The inner digest is hashed as 40 characters of upper-case text, not as 20 raw bytes, so letter
  // case changes the key.
  return Sha1Hex(Sha1Hex(bytes) + keyConstant);
}

}  // namespace pomly_tools
