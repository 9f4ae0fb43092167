// A program that crashes on purpose: installs the engine's crash-dump handler in the folder it is given, then
// writes through a null pointer on a thread of its own.
#include <cstdio>

#include "engine/crash_dump.h"
#include "platform/file.h"
#include "platform/thread.h"

namespace {

// The sanitizer's null check would end the program before the fault the test wants.
__attribute__((no_sanitize("undefined"))) void WriteThroughNull(volatile int* target) { *target = 1; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !platform::SetCurrentDirectory(argv[1])) return 2;
  if (!WriteCrashDumps()) return 3;
  platform::Thread thread;
  volatile int* nowhere = nullptr;
  thread.Start("Crash", [nowhere] { WriteThroughNull(nowhere); });
  thread.Join();
  std::fputs("still running\n", stderr);
  return 4;
}
