// pomly_demo: plays the sample scene in the engine, in a window, and writes PNG frames with pixel checks.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tools/demo/demo_host.h"
#include "tools/demo/demo_scene.h"

namespace {

struct Arguments {
  int frames = 300;
  int width = 640;
  int height = 360;
  bool direct3d = false;
  std::string out = "demo-out";
};

void Usage() {
  std::fprintf(stderr, "usage: pomly_demo [--frames N] [--size WxH] [--backend gl|d3d] [--out DIR]\n");
}

bool Parse(int argc, char** argv, Arguments& args) {
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (i + 1 >= argc) return false;
    const std::string value = argv[++i];
    if (name == "--frames") {
      args.frames = std::atoi(value.c_str());
      if (args.frames < 3 || args.frames > 100000) return false;
    } else if (name == "--size") {
      if (std::sscanf(value.c_str(), "%dx%d", &args.width, &args.height) != 2) return false;
      if (args.width < 16 || args.height < 16 || args.width > 4096 || args.height > 4096) return false;
    } else if (name == "--backend") {
      if (value != "gl" && value != "d3d") return false;
      args.direct3d = value == "d3d";
    } else if (name == "--out") {
      args.out = value;
    } else {
      return false;
    }
  }
  return true;
}

bool Check(const char* which, const std::vector<uint32_t>& pixels, int32_t width, int32_t height,
           const std::vector<pomly_demo::PixelCheck>& checks) {
  const std::vector<std::string> failures = pomly_demo::CheckPicture(pixels, width, height, checks);
  for (const std::string& failure : failures) std::fprintf(stderr, "%s frame: %s\n", which, failure.c_str());
  return failures.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  if (!Parse(argc, argv, args)) {
    Usage();
    return 2;
  }
  std::error_code error;
  std::filesystem::create_directories(args.out, error);
  const std::string out = std::filesystem::absolute(args.out, error).string();
  // Everything the engine keeps (registry, cache, logs) stays under the output folder unless told otherwise.
  if (std::getenv("POMLY_SYSROOT") == nullptr) setenv("POMLY_SYSROOT", (out + "/sysroot").c_str(), 1);

  const std::string sceneFile = out + "/sample.jex";
  if (!pomly_demo::SampleScene().Build().WriteTo(sceneFile)) {
    std::fprintf(stderr, "cannot write %s\n", sceneFile.c_str());
    return 1;
  }

  pomly_demo::DemoHostOptions options;
  options.width = args.width;
  options.height = args.height;
  options.direct3d = args.direct3d;
  options.nativeWindow = std::getenv("DISPLAY") != nullptr && std::getenv("DISPLAY")[0] != '\0';
  pomly_demo::DemoHost host(options);
  if (!host.Ready() || !host.Play(sceneFile)) {
    std::fprintf(stderr, "demo: %s\n", host.Error().c_str());
    return 1;
  }

  // The scene's whole run is spread over the frames, so the last frame shows its end whatever N is. The engine
  // moves a scene on by the length of the frame before, and the first frame has none: N - 2 steps reach the end.
  const double step = static_cast<double>(pomly_demo::kSceneSeconds) / (args.frames - 2);
  const bool terminal = isatty(STDERR_FILENO) != 0;
  bool passed = true;
  std::vector<uint32_t> pixels;
  int32_t width = 0, height = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int frame = 1; frame <= args.frames; ++frame) {
    const auto due = start + std::chrono::microseconds(static_cast<int64_t>((frame - 1) * 1e6 / 60.0));
    // On a real display the scene plays no faster than 60 frames a second.
    if (options.nativeWindow) std::this_thread::sleep_until(due);
    host.Frame(frame == 1 ? 0.0 : step);
    const bool first = frame == 1, last = frame == args.frames;
    if (first || last || frame % 60 == 0) {
      if (!host.ReadPicture(&pixels, &width, &height)) {
        std::fprintf(stderr, "frame %d: nothing was drawn into the window\n", frame);
        return 1;
      }
      char name[32];
      std::snprintf(name, sizeof name, "/frame_%04d.png", frame);
      if (!pomly_demo::WritePng(out + name, pixels, width, height)) {
        std::fprintf(stderr, "cannot write %s%s\n", out.c_str(), name);
        return 1;
      }
      if (first) passed = Check("first", pixels, width, height, pomly_demo::FirstPictureChecks()) && passed;
      if (last) passed = Check("last", pixels, width, height, pomly_demo::LastPictureChecks()) && passed;
    }
    if (terminal) {
      std::fprintf(stderr, "\rframe %d/%d", frame, args.frames);
    } else if (frame % 60 == 0) {
      std::fprintf(stderr, "frame %d/%d\n", frame, args.frames);
    }
  }
  if (terminal) std::fprintf(stderr, "\n");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%d frames, %dx%d, back-end %s, renderer %s, %.1f frames per second%s\n", args.frames, args.width,
              args.height, host.BackEnd().c_str(), host.Renderer().c_str(),
              seconds > 0.0 ? args.frames / seconds : 0.0, options.nativeWindow ? " (paced to 60)" : "");
  std::printf("pictures in %s\n", out.c_str());
  if (!passed) std::fprintf(stderr, "demo: the pictures are not what the scene should show\n");
  return passed ? 0 : 1;
}
