// FontCache: the process's map of shared fonts.
#include "text/font_cache.h"

#include <atomic>

#include "scene/object_base.h"

namespace {

// Holds a process-wide pointer to the most recently constructed cache; the free functions read it
// on every call and become misses or no-ops while it is null. The pointer does not own the cache,
// and its atomicity covers only the pointer, not the map behind it.
std::atomic<FontCache*> g_fontCache{nullptr};

}  // namespace

FontCache::FontCache() { g_fontCache.store(this); }

FontCache::~FontCache() {
  // A failed exchange writes the current pointer into its first argument, hence the local copy of
  // this.
  FontCache* self = this;
  g_fontCache.compare_exchange_strong(self, nullptr);
}

FontCache* FontCache::Instance() { return g_fontCache.load(); }

std::shared_ptr<JEX_Base> FontCache::Find(const std::u16string& key) const {
  const auto found = m_fonts.find(key);
  return found == m_fonts.end() ? nullptr : found->second;
}

void FontCache::Insert(const std::u16string& key, std::shared_ptr<JEX_Base> font) {
  m_fonts.emplace(key, std::move(font));
}

bool FontCacheContains(const std::u16string& key) {
  const FontCache* cache = FontCache::Instance();
  return cache != nullptr && cache->Contains(key);
}

std::shared_ptr<JEX_Base> FontCacheFind(const std::u16string& key) {
  const FontCache* cache = FontCache::Instance();
  return cache != nullptr ? cache->Find(key) : nullptr;
}

void FontCacheInsert(const std::u16string& key, std::shared_ptr<JEX_Base> font) {
  if (FontCache* cache = FontCache::Instance()) cache->Insert(key, std::move(font));
}
