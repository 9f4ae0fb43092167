// FontCache: the fonts shared between texts, by key; owned by the engine, filled and read by text layout.
#pragma once

#include <map>
#include <memory>
#include <string>

class JEX_Base;

// Text layout runs on the engine thread only, so the map takes no lock.
class FontCache {
 public:
  // Becomes the process's font cache.
  FontCache();
  // Clears the process's font cache when it is this one.
  ~FontCache();
  FontCache(const FontCache&) = delete;
  FontCache& operator=(const FontCache&) = delete;

  static FontCache* Instance();

  bool Contains(const std::u16string& key) const { return m_fonts.count(key) != 0; }
  // Empty when the key is absent.
  std::shared_ptr<JEX_Base> Find(const std::u16string& key) const;
  // Leaves an existing entry alone.
  void Insert(const std::u16string& key, std::shared_ptr<JEX_Base> font);
  size_t Size() const { return m_fonts.size(); }

 private:
  std::map<std::u16string, std::shared_ptr<JEX_Base>> m_fonts;
};

// The process's cache through the calls text layout makes; false, empty and nothing while there is none.
bool FontCacheContains(const std::u16string& key);
std::shared_ptr<JEX_Base> FontCacheFind(const std::u16string& key);
void FontCacheInsert(const std::u16string& key, std::shared_ptr<JEX_Base> font);
