// Extension to decoder module and item kind; loading modules per extension from the program's folder.
#include "media/decoder_modules.h"

#include <algorithm>
#include <iterator>

#include "media/media_item.h"
#include "platform/process_info.h"

namespace {

// Picks a decoder module by the last four characters of a path and opens it from an absolute
// folder when it is first asked for. MediaExtension gives the key, ChooseDecoderModule maps it to
// a file and a kind, and ModuleFor keeps the library per key, so .dav and .qel each open module A
// for themselves.
struct ExtensionRow {
  const char* extension;
  DecoderModuleChoice choice;
};

constexpr DecoderModuleChoice kModuleA{"libDecoderModuleA.so", kItemKindDav, true};
constexpr DecoderModuleChoice kModuleB{"libDecoderModuleB.so", kItemKindModuleB, false};
constexpr DecoderModuleChoice kModuleC{"libDecoderModuleC.so", kItemKindModuleC, false};

// Every extension not listed goes to module C.
constexpr ExtensionRow kExtensions[] = {
    {".dav", kModuleA}, {".qel", kModuleA}, {".wmv", kModuleB},
    {".wma", kModuleB}, {".mp3", kModuleB}, {"", kModuleB},
};

}  // namespace

std::string MediaExtension(const std::string& path) {
  // A name such as clip.jpeg gives jpeg without the dot, which matches no row.
  std::string extension = path.size() > 4 ? path.substr(path.size() - 4) : path;
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

DecoderModuleChoice ChooseDecoderModule(const std::string& extension) {
  // The empty row matches only the extension of an empty path, which gets module B, not C.
  auto row = std::find_if(std::begin(kExtensions), std::end(kExtensions),
                          [&](const ExtensionRow& r) { return extension == r.extension; });
  return row != std::end(kExtensions) ? row->choice : kModuleC;
}

platform::SharedLibrary* DecoderModuleTable::ModuleFor(const std::string& extension) {
  std::unique_ptr<platform::SharedLibrary>& entry = m_modules[extension];
  if (entry && entry->IsOpen()) return entry.get();
  // After a failed load the entry exists but is closed, and the same object is opened again.
  if (!entry) entry = std::make_unique<platform::SharedLibrary>();
  std::string folder = m_folder.empty() ? platform::ProgramDirectory() : m_folder;
  // Without a folder of our own there is nowhere safe to load from.
  if (folder.empty() || folder.front() != '/') return nullptr;
  if (folder.back() != '/') folder += '/';
  // Counted before Open, so failed loads count, but calls that end for want of a folder do not.
  ++m_loadAttempts;
  if (!entry->Open(folder + ChooseDecoderModule(extension).fileName)) return nullptr;
  return entry.get();
}

void DecoderModuleTable::FreeAll() { m_modules.clear(); }
