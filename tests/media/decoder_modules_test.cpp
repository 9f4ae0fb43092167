// Which module and kind an extension gets, loading each module once, retrying after failure, the built-in
// fallback, modules without the export or without an object, and the current directory never searched.
#include "media/decoder_modules.h"

#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "tests/media/media_test_env.h"

namespace pomly_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kScript = "duration=1000\nfps=25\n";

TEST(DecoderModules, ExtensionChoosesModuleAndKind) {
  struct Case {
    const char* path;
    const char* extension;
    const char* module;
    int32_t kind;
  } cases[] = {
      {"clip.DAV", ".dav", "libDecoderModuleA.so", kItemKindDav},
      {"a/b.qel", ".qel", "libDecoderModuleA.so", kItemKindDav},
      {"x.QeL", ".qel", "libDecoderModuleA.so", kItemKindDav},
      {"movie.wmv", ".wmv", "libDecoderModuleB.so", kItemKindModuleB},
      {"s.wma", ".wma", "libDecoderModuleB.so", kItemKindModuleB},
      {"song.MP3", ".mp3", "libDecoderModuleB.so", kItemKindModuleB},
      {"", "", "libDecoderModuleB.so", kItemKindModuleB},
      {"film.avi", ".avi", "libDecoderModuleC.so", kItemKindModuleC},
      {"noext", "oext", "libDecoderModuleC.so", kItemKindModuleC},
      // Shorter than an extension: the path is its own, and still gets a module.
      {"ab", "ab", "libDecoderModuleC.so", kItemKindModuleC},
  };
  for (const Case& c : cases) {
    std::string extension = MediaExtension(c.path);
    EXPECT_EQ(extension, c.extension) << c.path;
    DecoderModuleChoice choice = ChooseDecoderModule(extension);
    EXPECT_STREQ(choice.fileName, c.module) << c.path;
    EXPECT_EQ(choice.kind, c.kind) << c.path;
  }
}

using DecoderModuleEngine = MediaTest;

TEST_F(DecoderModuleEngine, EachExtensionLoadsItsModuleOnceAndItemsGetTheirKind) {
  InstallAllModules();
  engine.Init();
  const uint32_t loads = engine.Modules().LoadAttempts();
  struct Case {
    const char* name;
    int32_t kind;
  } cases[] = {{"a.DAV", kItemKindDav}, {"b.qel", kItemKindDav}, {"c.wmv", kItemKindModuleB},
               {"d.avi", kItemKindModuleC}, {"e.avi", kItemKindModuleC}, {"f.dav", kItemKindDav}};
  std::vector<std::shared_ptr<JEX_Clip>> clips;
  for (const Case& c : cases) {
    clips.push_back(ScriptClip(c.name, kScript));
    engine.CreateMedia(clips.back(), nullptr, false, false);
    MediaItem* item = Item(clips.back());
    ASSERT_NE(item, nullptr) << c.name;
    EXPECT_EQ(item->kind, c.kind) << c.name;
    EXPECT_NE(item->decoderId, 0u);
  }
  // The empty path: module B, kind 1.
  auto empty = std::make_shared<JEX_Clip>();
  engine.CreateMedia(empty, nullptr, false, false);
  ASSERT_NE(Item(empty), nullptr);
  EXPECT_EQ(Item(empty)->kind, kItemKindModuleB);
  // Five extensions (".dav", ".qel", ".wmv", ".avi", ""), one load each, and ids never repeat.
  EXPECT_EQ(engine.Modules().LoadAttempts() - loads, 5u);
  EXPECT_EQ(engine.Modules().EntryCount(), 5u);
  std::set<uint32_t> ids;
  engine.Lock();
  for (auto& entry : engine.GetMediaMap()) ids.insert(entry.second->decoderId);
  engine.Unlock();
  EXPECT_EQ(ids.size(), clips.size() + 1);
  EXPECT_EQ(ModuleStat("libDecoderModuleA.so", 0), 3);
  EXPECT_EQ(ModuleStat("libDecoderModuleC.so", 0), 2);
  // A clip gets one item: creating it again leaves the first.
  MediaItem* first = Item(clips[0]);
  engine.CreateMedia(clips[0], nullptr, false, false);
  EXPECT_EQ(Item(clips[0]), first);
}

TEST_F(DecoderModuleEngine, AFailedLoadIsTriedAgainAtTheNextCreation) {
  engine.Init();
  const uint32_t loads = engine.Modules().LoadAttempts();
  auto first = ScriptClip("one.avi", kScript);
  engine.CreateMedia(first, nullptr, false, false);
  EXPECT_EQ(Item(first), nullptr);
  EXPECT_EQ(engine.Modules().LoadAttempts() - loads, 1u);
  EXPECT_EQ(engine.GetDuration(first), 0) << "no item: the later operations do nothing";

  InstallModule(WorkingModulePath(), "libDecoderModuleC.so");
  auto second = ScriptClip("two.avi", kScript);
  engine.CreateMedia(second, nullptr, false, false);
  EXPECT_NE(Item(second), nullptr);
  EXPECT_EQ(engine.Modules().LoadAttempts() - loads, 2u);
}

TEST_F(DecoderModuleEngine, DavWithoutModuleAUsesTheBuiltInDecoderAndTriesTheModuleEveryTime) {
  int made = 0;
  engine.SetBuiltinDecoderFactory([&]() -> std::unique_ptr<JEX_IDecoderPlugin> {
    ++made;
    return nullptr;  // no built-in decoder yet: the clip gets no item, as with no decoder at all
  });
  engine.Init();
  const uint32_t loads = engine.Modules().LoadAttempts();
  for (const char* name : {"a.dav", "b.QEL", "c.dav"}) {
    auto clip = ScriptClip(name, kScript);
    engine.CreateMedia(clip, nullptr, false, false);
    EXPECT_EQ(Item(clip), nullptr) << name;
  }
  EXPECT_EQ(made, 3);
  EXPECT_EQ(engine.Modules().LoadAttempts() - loads, 3u);
  // Other extensions never fall back.
  auto avi = ScriptClip("x.avi", kScript);
  engine.CreateMedia(avi, nullptr, false, false);
  EXPECT_EQ(made, 3);
}

TEST_F(DecoderModuleEngine, ModulesWithoutTheExportOrWithoutAnObjectMakeNoItem) {
  InstallModule(NoExportModulePath(), "libDecoderModuleB.so");
  InstallModule(NullObjectModulePath(), "libDecoderModuleC.so");
  engine.Init();
  auto noExport = ScriptClip("a.wmv", kScript);
  auto nullObject = ScriptClip("b.avi", kScript);
  engine.CreateMedia(noExport, nullptr, false, false);
  engine.CreateMedia(nullObject, nullptr, false, false);
  EXPECT_EQ(Item(noExport), nullptr);
  EXPECT_EQ(Item(nullObject), nullptr);
  EXPECT_TRUE(engine.GetMediaMap().empty());
  engine.Load(noExport, -1.0f, -1.0f);
  engine.Play(noExport);
  EXPECT_FALSE(engine.IsOpen(noExport));
}

TEST_F(DecoderModuleEngine, AModuleInTheCurrentDirectoryIsNeverLoaded) {
  // Downloads land in the current directory: a module placed there must not be picked up.
  TempDir downloads;
  fs::copy_file(WorkingModulePath(), fs::path(downloads.Path()) / "libDecoderModuleB.so");
  fs::copy_file(WorkingModulePath(), fs::path(downloads.Path()) / "DecoderModuleB.so");
  fs::path previous = fs::current_path();
  fs::current_path(downloads.Path());
  engine.Init();
  auto clip = ScriptClip("a.wmv", kScript);
  engine.CreateMedia(clip, nullptr, false, false);
  EXPECT_EQ(Item(clip), nullptr);
  // A relative module folder is refused outright.
  engine.SetModuleFolder(".");
  auto again = ScriptClip("b.wma", kScript);
  engine.CreateMedia(again, nullptr, false, false);
  EXPECT_EQ(Item(again), nullptr);
  fs::current_path(previous);
}

}  // namespace
}  // namespace pomly_test
