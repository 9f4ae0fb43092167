// The kept browser function table and the helpers over it.
#include "plugins/npapi/browser.h"

#include <algorithm>
#include <cstring>

namespace npapi {

namespace {

// One table shared by all plug-in instances. It is all null until KeepBrowserFunctions fills it,
// so the helpers below test a function before calling it.
NPNetscapeFuncs g_browser{};

}  // namespace

bool KeepBrowserFunctions(const NPNetscapeFuncs& functions) {
  // A refused table leaves the one kept before untouched.
  if (functions.size < kBrowserTableMinimumSize) return false;
  g_browser = NPNetscapeFuncs{};
  // A table larger than ours has further functions we do not know; a smaller one leaves ours null.
  std::memcpy(&g_browser, &functions, std::min<size_t>(functions.size, sizeof(NPNetscapeFuncs)));
  return true;
}

void ForgetBrowserFunctions() { g_browser = NPNetscapeFuncs{}; }

const NPNetscapeFuncs& Browser() { return g_browser; }

void ReleaseVariant(NPVariant& variant) {
  if (variant.type != NPVariantType_Void && variant.type != NPVariantType_Null && g_browser.releasevariantvalue) {
    g_browser.releasevariantvalue(&variant);
  }
  // Marking the variant null makes a second release do nothing.
  variant.type = NPVariantType_Null;
  variant.value.objectValue = nullptr;
}

bool MakeStringResult(std::string_view text, NPVariant* result) {
  result->type = NPVariantType_Void;
  result->value.objectValue = nullptr;
  // The size limit leaves room for the final zero: 0xFFFFFFFF + 1 would be cut to an allocation of
  // 0 bytes.
  if (g_browser.memalloc == nullptr || text.size() >= 0xFFFFFFFFu) return false;
  char* copy = static_cast<char*>(g_browser.memalloc(static_cast<uint32_t>(text.size() + 1)));
  if (copy == nullptr) return false;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  // The type becomes String only once the copy exists, so a failure leaves a void result with
  // nothing to release.
  result->type = NPVariantType_String;
  result->value.stringValue.UTF8Characters = copy;
  result->value.stringValue.UTF8Length = static_cast<uint32_t>(text.size());
  return true;
}

std::string IdentifierName(NPIdentifier identifier) {
  if (g_browser.identifierisstring == nullptr || g_browser.utf8fromidentifier == nullptr) return {};
  if (!g_browser.identifierisstring(identifier)) return {};
  char* name = g_browser.utf8fromidentifier(identifier);
  if (name == nullptr) return {};
  // Copied first, because the browser allocated the name and its memfree ends it.
  std::string copy(name);
  if (g_browser.memfree) g_browser.memfree(name);
  return copy;
}

}  // namespace npapi
