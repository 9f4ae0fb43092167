// pomly_demo: has the engine program play the sample scene in a window of its own, and writes PNG frames with
// pixel checks.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process_info.h"
#include "tools/demo/demo_host.h"
#include "tools/demo/demo_scene.h"
#include "tools/font_record_writer.h"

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

// The scene stands still before its director starts and after it ended, but the engine cuts what is left of a
// window's scenes past its time budget when the window draws slowly (a busy machine): a picture that is not what the
// scene shows is looked at again in the next few, and only when none of them shows it are the first one's failures
// told.
constexpr int kStillPictures = 8;

bool CheckStill(const char* which, pomly_demo::DemoHost* host, pomly_demo::Picture* picture,
                const std::vector<pomly_demo::PixelCheck>& checks) {
  const std::vector<std::string> failures =
      pomly_demo::CheckPicture(picture->pixels, picture->width, picture->height, checks);
  if (failures.empty()) return true;
  pomly_demo::Picture next;
  uint64_t after = picture->frame;
  for (int taken = 1; taken < kStillPictures && host->NextPicture(after, &next); ++taken) {
    after = next.frame;
    if (pomly_demo::CheckPicture(next.pixels, next.width, next.height, checks).empty()) {
      std::fprintf(stderr, "%s frame: drawn whole %llu frames later (the window draws slowly)\n", which,
                   static_cast<unsigned long long>(next.frame - picture->frame));
      *picture = std::move(next);
      return true;
    }
  }
  for (const std::string& failure : failures) std::fprintf(stderr, "%s frame: %s\n", which, failure.c_str());
  return false;
}

bool Save(const std::string& out, int frame, const pomly_demo::Picture& picture) {
  char name[32];
  std::snprintf(name, sizeof name, "/frame_%04d.png", frame);
  if (pomly_demo::WritePng(out + name, picture.pixels, picture.width, picture.height)) return true;
  std::fprintf(stderr, "cannot write %s%s\n", out.c_str(), name);
  return false;
}

// The engine program: POMLY_ENGINE_PROGRAM, or the Pomly the same build made (bin/ beside tools/).
std::string EngineProgram() {
  if (const char* program = std::getenv("POMLY_ENGINE_PROGRAM"); program != nullptr && program[0] != '\0') {
    return program;
  }
  const std::filesystem::path self = platform::ProgramPath();
  return (self.parent_path().parent_path().parent_path() / "bin" / "Pomly").string();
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
  const std::optional<pomly_tools::SceneFileBuilder> scene = pomly_demo::SampleScene();
  if (!scene) {
    std::fprintf(stderr, "cannot read the text's font %s\n", kDejaVuSansPath);
    return 1;
  }
  if (!scene->Build().WriteTo(sceneFile)) {
    std::fprintf(stderr, "cannot write %s\n", sceneFile.c_str());
    return 1;
  }

  pomly_demo::DemoHostOptions options;
  options.width = args.width;
  options.height = args.height;
  options.direct3d = args.direct3d;
  options.nativeWindow = std::getenv("DISPLAY") != nullptr && std::getenv("DISPLAY")[0] != '\0';
  options.engineProgram = EngineProgram();
  // The engine plays no sound here; OpenAL's null device keeps machines without a sound card quiet.
  setenv("ALSOFT_DRIVERS", "null", 0);
  pomly_demo::DemoHost host(options);
  pomly_demo::Picture picture;
  if (!host.Ready() || !host.Play(sceneFile, &picture)) {
    std::fprintf(stderr, "demo: %s\n", host.Error().c_str());
    return 1;
  }

  // The engine draws at its own pace and the scene runs for its seconds of real time: frames are counted from
  // the first picture of the scene, and the run goes on until N frames were drawn and the director has ended.
  bool passed = CheckStill("first", &host, &picture, pomly_demo::FirstPictureChecks());
  const uint64_t base = picture.frame;
  const auto frameOf = [base](const pomly_demo::Picture& p) { return static_cast<int>(p.frame - base + 1); };
  passed = Save(out, 1, picture) && passed;
  const auto start = std::chrono::steady_clock::now();
  if (!host.Start(pomly_demo::kDirectorName)) {
    std::fprintf(stderr, "demo: %s\n", host.Error().c_str());
    return 1;
  }
  const bool terminal = isatty(STDERR_FILENO) != 0;
  int nextSaved = 60, nextReported = 60;
  for (;;) {
    if (!host.NextPicture(picture.frame, &picture)) {
      std::fprintf(stderr, "demo: %s\n", host.Error().c_str());
      return 1;
    }
    const int frame = frameOf(picture);
    if (frame >= nextSaved) {
      passed = Save(out, frame, picture) && passed;
      nextSaved = (frame / 60 + 1) * 60;
    }
    if (terminal) {
      std::fprintf(stderr, "\rframe %d of at least %d", frame, args.frames);
    } else if (frame >= nextReported) {
      std::fprintf(stderr, "frame %d of at least %d\n", frame, args.frames);
      nextReported = (frame / 60 + 1) * 60;
    }
    if (frame >= args.frames && host.RunEnded(pomly_demo::kDirectorName)) break;
  }
  // The frame being drawn when the end was seen may hold the step before it: the last picture is the one after.
  if (!host.NextPicture(picture.frame + 1, &picture)) {
    std::fprintf(stderr, "\ndemo: %s\n", host.Error().c_str());
    return 1;
  }
  const bool lastShown = CheckStill("last", &host, &picture, pomly_demo::LastPictureChecks());
  const int frames = frameOf(picture);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (terminal) std::fprintf(stderr, "\rframe %d of at least %d\n", frames, args.frames);
  passed = Save(out, frames, picture) && lastShown && passed;

  std::printf("%d frames, %dx%d, back-end %s, renderer %s, %.1f frames per second\n", frames, args.width,
              args.height, host.BackEnd().c_str(), host.Renderer().c_str(),
              seconds > 0.0 ? (frames - 1) / seconds : 0.0);
  std::printf("pictures in %s\n", out.c_str());
  if (!passed) std::fprintf(stderr, "demo: the pictures are not what the scene should show\n");
  return passed ? 0 : 1;
}
