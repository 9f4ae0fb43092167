// Second process for the platform tests: each mode does one thing the tests must see from another process.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/file_lock.h"
#include "platform/process.h"
#include "platform/message_queue.h"
#include "platform/serving_program.h"
#include "platform/surface.h"
#include "platform/window_handles.h"

namespace {

using Arguments = std::vector<std::string>;

// handles <out> <count>: reserves handles and writes them, one a line.
int Handles(const Arguments& args) {
  if (args.size() != 2) return 2;
  std::ofstream out(args[0]);
  int count = std::atoi(args[1].c_str());
  for (int i = 0; i < count; ++i) out << platform::AllocateWindowHandle() << "\n";
  return out.good() ? 0 : 1;
}

// messages <out> <name>...: registers the names and writes their numbers, one a line.
int Messages(const Arguments& args) {
  if (args.empty()) return 2;
  std::ofstream out(args[0]);
  for (size_t i = 1; i < args.size(); ++i) out << platform::RegisterWindowMessage(args[i]) << "\n";
  return out.good() ? 0 : 1;
}

// serve <program> <ready file>: registers as a serving program, says so, and waits to be ended (60 s at most).
// "-" as program serves without registering.
int Serve(const Arguments& args) {
  if (args.size() != 2) return 2;
  platform::ServingRegistration registration;
  if (args[0] != "-" && !registration.Register(args[0])) return 1;
  std::ofstream(args[1]) << "ready\n";
  for (int i = 0; i < 600; ++i) platform::SleepMs(100);
  return 0;
}

// mark <folder> <ready file>: holds the mark an engine holds in its data folder (".engine<pid>.lock", locked),
// says so, and waits to be ended (60 s at most). "-" as folder holds none.
int Mark(const Arguments& args) {
  if (args.size() != 2) return 2;
  platform::LiveLockFile mark;
  if (args[0] != "-" &&
      !mark.Take(args[0] + "/.engine" + std::to_string(platform::CurrentProcessId()) + ".lock")) {
    return 1;
  }
  std::ofstream(args[1]) << "ready\n";
  for (int i = 0; i < 600; ++i) platform::SleepMs(100);
  return 0;
}

// descriptors <out>: writes every open descriptor and what it names.
int Descriptors(const Arguments& args) {
  if (args.size() != 1) return 2;
  std::vector<std::string> lines;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    auto target = std::filesystem::read_symlink(entry.path(), error);
    lines.push_back(entry.path().filename().string() + " " + target.string());
  }
  std::ofstream out(args[0]);
  for (const auto& line : lines) out << line << "\n";
  return out.good() ? 0 : 1;
}

// surface <hwnd> <out> <reads>: reads frames of a window's surface and writes
// "<reads> <torn> <distinct frames> <width> <height> <first pixel>" of the last one. A frame counts as torn when
// its pixels are not all the colour of its first one (the tests present one colour per frame).
int Surface(const Arguments& args) {
  if (args.size() != 3) return 2;
  platform::HWND hwnd = static_cast<platform::HWND>(std::strtoul(args[0].c_str(), nullptr, 10));
  int reads = std::atoi(args[2].c_str());
  platform::SurfaceReader reader;
  for (int i = 0; i < 500 && !reader.Open(hwnd); ++i) platform::SleepMs(10);
  std::vector<uint32_t> pixels;
  int32_t width = 0;
  int32_t height = 0;
  uint64_t frame = 0;
  uint64_t lastFrame = 0;
  int done = 0;
  int torn = 0;
  int distinct = 0;
  for (int attempt = 0; done < reads && attempt < reads * 100; ++attempt) {
    if (!reader.ReadFrame(&pixels, &width, &height, &frame)) continue;
    ++done;
    if (frame != lastFrame) ++distinct;
    lastFrame = frame;
    for (uint32_t pixel : pixels) {
      if (pixel != pixels[0]) {
        ++torn;
        break;
      }
    }
  }
  std::ofstream out(args[1]);
  out << done << " " << torn << " " << distinct << " " << width << " " << height << " "
      << (pixels.empty() ? 0 : pixels[0]) << "\n";
  return out.good() ? 0 : 1;
}

// exit <code>: ends with that code.
int Exit(const Arguments& args) { return args.size() == 1 ? std::atoi(args[0].c_str()) : 2; }

const std::map<std::string, std::function<int(const Arguments&)>> kModes = {
    {"handles", Handles}, {"messages", Messages}, {"serve", Serve}, {"descriptors", Descriptors}, {"exit", Exit}, {"surface", Surface},
    {"mark", Mark},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  auto mode = kModes.find(argv[1]);
  if (mode == kModes.end()) return 2;
  return mode->second(Arguments(argv + 2, argv + argc));
}
