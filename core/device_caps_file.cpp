// "devicecap.xml": the record as XML lines with CR LF, written atomically, read back without white space.
#include "core/device_caps_file.h"

#include <cstdio>

#include "core/data_directory.h"
#include "platform/clock.h"
#include "platform/file.h"

namespace {

// Turns a DeviceCaps record into XML text by walking a table of tags and member pointers, replaces
// the file on disk through a temporary one, and loads it back as a single string. Reading does not
// parse: tags and values come back run together and no record is filled from them. The short
// reader builds its path from DataDirectory, so InitDataDirectory has to run first for it to look
// in the user's folder.
constexpr int64_t kMaxReadBytes = 1 << 20;

struct WrittenField {
  const char* tag;
  int32_t DeviceCaps::*field;
};

// The fields the file carries, in file order; the step, compressed-texture, multisample and memory fields are
// the engine's own and stay out of it.
constexpr WrittenField kWrittenFields[] = {
    {"COLORDEPTH", &DeviceCaps::colourDepth},
    {"TIMESTEP", &DeviceCaps::timeStep},
    {"TEXTURESIZE", &DeviceCaps::maxTextureSize},
    {"ONLYSNAP", &DeviceCaps::snapshotOnly},
    {"IMAGECOMPRESS", &DeviceCaps::imageCompression},
    {"PVR", &DeviceCaps::pvr},
    {"MIPMAP", &DeviceCaps::mipmap},
    {"SHADER", &DeviceCaps::shader},
    {"ADD_RENDER", &DeviceCaps::additiveRendering},
    {"STENCIL", &DeviceCaps::stencil},
    {"SCISSOR", &DeviceCaps::scissor},
    {"LINEAR_MAP", &DeviceCaps::linearMapping},
    {"SPHERE_MAP", &DeviceCaps::sphereMapping},
    {"VIDEO", &DeviceCaps::video},
    {"AUDIO", &DeviceCaps::audio},
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

std::string FormatDeviceCaps(const DeviceCaps& caps) {
  std::string text = "<DC>\r\n";
  for (const WrittenField& entry : kWrittenFields) {
    char line[96];
    // The longest tag has 13 characters and an int32_t prints at most 11, so a line needs at most
    // 1 + 15 + 11 + 16 + 2 = 45 characters of the 96.
    std::snprintf(line, sizeof(line), "\t<%s>%d</%s>\r\n", entry.tag, caps.*entry.field, entry.tag);
    text += line;
  }
  return text + "</DC>";
}

bool WriteDeviceCapsFile(const DeviceCaps& caps, const std::string& path) {
  const std::string text = FormatDeviceCaps(caps);
  const std::string temporary = path + ".tmp";
  platform::FileHandle file = platform::FileOpen(temporary, platform::OpenMode::CreateWrite);
  if (file == platform::kNoFile) return false;
  const bool written = platform::FileWrite(file, text.data(), text.size()) == static_cast<int64_t>(text.size());
  // Closed even after a short write, so the handle is not leaked; the rename below runs only when
  // both write and close succeeded.
  const bool closed = platform::FileClose(file);
  if (!written || !closed || !platform::RenameFile(temporary, path)) {
    platform::DeleteFile(temporary);
    return false;
  }
  return true;
}

void ReadDeviceCapabilities(std::string& text, const std::string& path, const DeviceCapsReadRetry& retry) {
  platform::FileHandle file = platform::kNoFile;
  for (int attempt = 1; attempt <= retry.tries; ++attempt) {
    file = platform::FileOpen(path, platform::OpenMode::Read);
    if (file != platform::kNoFile) break;
    // No pause after the last try: the defaults block the caller for 8 pauses, about 8 seconds,
    // when the file never opens.
    if (attempt < retry.tries) {
      if (retry.sleep) {
        retry.sleep(retry.pauseMs);
      } else {
        platform::SleepMs(retry.pauseMs);
      }
    }
  }
  if (file == platform::kNoFile) return;
  char buffer[4096];
  int64_t total = 0;
  for (;;) {
    const int64_t got = platform::FileRead(file, buffer, sizeof(buffer));
    if (got <= 0) break;
    // The bound counts raw bytes, blanks included, so the appended text can be shorter than the
    // limit.
    for (int64_t i = 0; i < got && total + i < kMaxReadBytes; ++i) {
      if (!IsBlank(buffer[i])) text += buffer[i];
    }
    total += got;
    if (total >= kMaxReadBytes) break;
  }
  platform::FileClose(file);
}

void ReadDeviceCapabilities(std::string& text) {
  ReadDeviceCapabilities(text, DataDirectory() + kDeviceCapsFileName, DeviceCapsReadRetry{});
}
