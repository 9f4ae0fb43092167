// Install- and version-list writer for test fixtures: the "content" XML format in four encodings, with switches
// that damage it, and file keys computed from the key format.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace pomly_tools {

enum class ListEncoding { Utf16Bom, Utf16NoBom, Utf8Bom, Ascii };

// One entry: its element name ("file", "com", "activex", "reg" or anything else) and its texts in order, written
// as they stand (the writer escapes '&', '<' and '>'; cdata writes the text as a CDATA section).
struct ListItem {
  std::string element = "file";
  std::vector<std::pair<std::string, std::string>> texts;
  bool cdata = false;
};

struct ListDamage {
  std::string rootName = "content";  // spelled otherwise to test the case rule or a missing root
  bool declaration = true;           // the XML declaration first
  bool dropLastEndTag = false;       // the root's end tag left out
  size_t truncateTo = std::string::npos;  // bytes kept of the encoded file
};

// The encoded file.
std::string WriteInstallList(const std::vector<ListItem>& items, ListEncoding encoding, const ListDamage& damage = {});

// HEX(SHA-1(HEX(SHA-1(bytes)) + constant)), upper case.
std::string ListFileKey(const std::string& bytes, const std::string& keyConstant);

}  // namespace pomly_tools
