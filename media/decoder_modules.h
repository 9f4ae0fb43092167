// The decoder-module table: which module file and item kind an extension gets, and the modules loaded per extension.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/shared_library.h"

// The last four characters of the path, lower-cased byte by byte; a shorter path is its own extension.
std::string MediaExtension(const std::string& path);

struct DecoderModuleChoice {
  const char* fileName;  // file name of the module in the program's folder
  int32_t kind;          // item kind (media_item.h)
  bool davFallback;      // the built-in DAV decoder stands in when the module is missing
};

// Module and kind for an extension (as MediaExtension gives it).
DecoderModuleChoice ChooseDecoderModule(const std::string& extension);

// Keeps one loaded module per extension, a failed load included, so that a failed load is tried again at the next
// creation for that extension and a loaded one is never loaded twice for it. Modules are opened from one folder by
// absolute path, never through the loader's search path or the current directory (where downloads land).
class DecoderModuleTable {
 public:
  DecoderModuleTable() = default;
  ~DecoderModuleTable() = default;
  DecoderModuleTable(const DecoderModuleTable&) = delete;
  DecoderModuleTable& operator=(const DecoderModuleTable&) = delete;

  // The folder the modules are opened from; empty: the program's own folder.
  void SetFolder(std::string folder) { m_folder = std::move(folder); }
  const std::string& Folder() const { return m_folder; }

  // The module for the extension; null when it does not load (kept, and tried again at the next call).
  platform::SharedLibrary* ModuleFor(const std::string& extension);
  // Closes every module; the table is empty afterwards.
  void FreeAll();
  // Extensions the table holds an entry for, a failed one included.
  size_t EntryCount() const { return m_modules.size(); }
  // Loads tried so far (for diagnostics and tests).
  uint32_t LoadAttempts() const { return m_loadAttempts; }

 private:
  std::string m_folder;
  std::map<std::string, std::unique_ptr<platform::SharedLibrary>> m_modules;
  uint32_t m_loadAttempts = 0;
};
