// Clip, clip-plane and video-effect container records: clip paths inside the archive folder, live inputs, and
// containers with their image or clips.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loader/media_readers.h"
#include "loader/token_dispatch.h"
#include "scene/clip.h"
#include "scene/clip_dve_container.h"
#include "scene/clipper.h"
#include "scene/image.h"
#include "scene/texture.h"
#include "tests/loader/payload_builder.h"

namespace loader_test {
namespace {

using T = JEX_TokenType;

// Feeds hand-built byte payloads to the clip, clip-plane and container loaders and checks the
// objects that come back. The payload builders write fields in the order the loaders read them. A
// test dispatches a payload directly, or first stores records under ids so that a container can
// load them through the context. Outcomes fall into three groups: an object, a null result that
// leaves the cache alone, and a null result that wipes it. Containers that load are also collected
// in the context's list, which grows over the dispatches of a test.
const TokenDispatchTable& ClipTable() {
  // Static, so the returned reference stays valid after the call and the table is built once.
  static const TokenDispatchTable table{
      {T::IMAGE, LoadImage},         {T::VDOIMAGE, LoadVdoImage},   {T::GEOMETRY_FGL, LoadGeometryFGL},
      {T::VDOCLIP, LoadVdoClip},     {T::AUDIOCLIP, LoadAudioClip}, {T::EXTERNALVDO, LoadExternalVdo},
      {T::CLIPPER_F, LoadClipperF},  {T::DVE_CONTAINER, LoadDVEContainer},
  };
  return table;
}

// The name is a byte count followed by the characters, with no terminator. Everything after it has
// a fixed size, so a wrongly read name shifts every later field.
PayloadBuilder VdoClipRecord(const std::string& name, int32_t inputIndex = 2) {
  PayloadBuilder p;
  p.U32(static_cast<uint32_t>(name.size())).Raw(name);
  // Neighbouring values mostly differ, so a reader that swaps or skips a field fails the checks:
  // 11 is setting1, 3 the loop count, 1.5 setting2, 100 and 900 the start and end. The next line
  // closes the record with audio level -2500 and the input index.
  p.U8(11).U8(3).F32(1.5f).I32(13).I32(14).I32(100).I32(900).I32(15).U8(16).U8(0).I32(17).I32(18).I32(19);
  p.U8(20).U8(21).I32(22).I32(23).U8(24).U8(25).U8(26).I32(-2500).I32(inputIndex);
  return p;
}

PayloadBuilder ExternalRecord(int32_t inputIndex, uint8_t live) { return PayloadBuilder().I32(inputIndex).U8(live); }

// The fixed part of a DVE record.
PayloadBuilder DVEHead(int32_t clipInputIndex, uint8_t inputOverride, uint8_t showImage) {
  PayloadBuilder p;
  // The first float is x, the fourth the height and the fifth the alpha; 44 comes back through
  // GetValue44. In the next line the fourth float is the bottom crop.
  p.F32(0.1f).F32(0.2f).F32(0.5f).F32(0.25f).F32(0.75f).I32(44);
  // The last byte, showImage, decides what the caller must append: one image id pair when it is 1,
  // a clip count with id pairs when it is 0.
  p.F32(0.01f).F32(0.02f).F32(0.03f).F32(0.04f).I32(clipInputIndex).U8(inputOverride).U8(showImage);
  return p;
}

PayloadBuilder DVEWithClips(int32_t clipInputIndex, uint8_t inputOverride, const std::vector<uint32_t>& clips) {
  PayloadBuilder p = DVEHead(clipInputIndex, inputOverride, 0);
  p.U32(static_cast<uint32_t>(clips.size()));
  // Each id takes two words. The filler in the second matches no stored record, so a reader that
  // used it as an id would lose the clip.
  for (uint32_t id : clips) p.U32(id).U32(0xEEEEEEEE);
  return p;
}

class ClipReaderTest : public ReaderTest {
 protected:
  void SetUp() override {
    ReaderTest::SetUp();
    // Set after the base set-up, so nothing done there can replace this table.
    Context().SetDispatchTable(ClipTable());
  }
};

TEST_F(ClipReaderTest, VideoClipsTakeEveryFieldAndAreNeverLiveInputs) {
  const auto clip = DispatchAs<JEX_Clip>(T::VDOCLIP, VdoClipRecord("clip.dav").Bytes());
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(clip->GetPath(), "archives/clip.dav");
  EXPECT_EQ(clip->GetFullPath(), 0);
  EXPECT_EQ(clip->GetType(), T::VDOCLIP);
  EXPECT_EQ(clip->GetInputIndex(), 2);
  // The record carries input index 2, which an external clip may use as a live input, yet a file
  // clip keeps it as a plain number.
  EXPECT_EQ(clip->GetLiveInput(), 0);
  EXPECT_EQ(clip->GetHasVideo(), 1);
  EXPECT_EQ(clip->GetFrameUploadMark(), 1);
  EXPECT_EQ(clip->GetMediaId(), 0u);
  EXPECT_EQ(clip->GetLoops(), 3);
  EXPECT_EQ(clip->GetStartValue(), 100);
  EXPECT_EQ(clip->GetEndValue(), 900);
  EXPECT_EQ(clip->GetAudioLevel(), -2500);
  const JEX_ClipMediaSettings& s = clip->GetMediaSettings();
  EXPECT_EQ(s.setting1, 11);
  EXPECT_FLOAT_EQ(s.setting2, 1.5f);
  EXPECT_EQ(s.setting3, 13);
  EXPECT_EQ(s.setting5, 15);
  EXPECT_EQ(s.setting6, 16);
  EXPECT_EQ(s.textureFlags, 0);
  EXPECT_EQ(s.setting9, 19);
  EXPECT_EQ(s.setting11, 21);
  EXPECT_EQ(s.setting13, 23);
  EXPECT_EQ(s.setting16, 26);
}

TEST_F(ClipReaderTest, ClipNamesStayInsideTheArchiveFolderUnlessAbsolute) {
  struct Case {
    std::string name, path;
  };
  // A plain name gets the folder put in front, and "C:clip.avi" counts as plain because it holds
  // no separator. A name starting with a slash is kept as it is. Relative names with either kind
  // of slash, or "..", are replaced by the bare folder.
  const Case cases[] = {
      {"a.mpg", "archives/a.mpg"},
      {"C:clip.avi", "archives/C:clip.avi"},
      {"/media/clips/a.mpg", "/media/clips/a.mpg"},
      {"", "archives/"},
      {"../x", "archives/"},
      {"a/b", "archives/"},
      {"a\\b", "archives/"},
      {"..", "archives/"},
      {"sub/../../x", "archives/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto clip = DispatchAs<JEX_Clip>(T::VDOCLIP, VdoClipRecord(c.name).Bytes());
    // A refused name costs only the name: the clip itself is still made.
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->GetPath(), c.path);
    EXPECT_EQ(clip->GetFullPath(), 0);
  }
  EXPECT_TRUE(ConsoleHas("clip name refused"));
  // A name longer than the record reads as no name; the fields after it then run past the end.
  PayloadBuilder p;
  p.U32(1000).Raw(std::string("short"));
  EXPECT_EQ(Dispatch(T::VDOCLIP, p.Bytes()), nullptr);
  // Running out of bytes here fails the clip but keeps the cache, unlike an oversized clip count
  // in a container.
  EXPECT_FALSE(Wiped());
}

TEST_F(ClipReaderTest, AudioAndExternalClips) {
  const auto audio = DispatchAs<JEX_Clip>(T::AUDIOCLIP, PayloadBuilder().U8(7).Bytes());
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->GetType(), T::AUDIOCLIP);
  EXPECT_TRUE(audio->GetPath().empty());
  // The media id is the clip object's own address, so two living audio clips cannot share one. A
  // file clip has 0.
  EXPECT_EQ(audio->GetMediaId(), reinterpret_cast<uintptr_t>(audio.get()));

  struct Case {
    int32_t inputIndex;
    uint8_t live;
    T type;
    uint8_t uploadMark;
  };
  // The clip stays EXTERNALVDO only with the live byte set and a usable index: 2 passes, -1 and 4
  // do not, and neither does 1 without the live byte. The others turn into VDOCLIP but keep the
  // index they were given.
  const Case cases[] = {
      {2, 1, T::EXTERNALVDO, 0}, {-1, 1, T::VDOCLIP, 1}, {4, 1, T::VDOCLIP, 0}, {1, 0, T::VDOCLIP, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inputIndex);
    const auto clip = DispatchAs<JEX_Clip>(T::EXTERNALVDO, ExternalRecord(c.inputIndex, c.live).Bytes());
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->GetType(), c.type);
    EXPECT_EQ(clip->GetFrameUploadMark(), c.uploadMark);
    EXPECT_EQ(clip->GetInputIndex(), c.inputIndex);
    EXPECT_EQ(clip->GetHasVideo(), 1);
  }
}

TEST_F(ClipReaderTest, ClipPlanesWaitForTheirContainer) {
  PayloadBuilder p;
  p.Vec3(1, 2, 3).F32(30).F32(-45).U8(1).U8(1).U32(0xC0);
  const auto plane = DispatchAs<JEX_Clipper_F>(T::CLIPPER_F, p.Bytes());
  ASSERT_NE(plane, nullptr);
  EXPECT_FLOAT_EQ(plane->GetPosition().z, 3.0f);
  EXPECT_FLOAT_EQ(plane->GetAngles().x, 30.0f);
  EXPECT_FLOAT_EQ(plane->GetAngles().y, -45.0f);
  EXPECT_TRUE(plane->IsEnabled());
  EXPECT_TRUE(plane->IsFlipped());
  EXPECT_EQ(plane->GetContainerId(), 0xC0u);
  // Container 0xC0 has not been loaded, so the plane holds just its id and the link stays open.
  EXPECT_FALSE(plane->AreLinksResolved());
  EXPECT_EQ(Dispatch(T::CLIPPER_F, p.Cut(1)), nullptr);
}

TEST_F(ClipReaderTest, ContainerWithoutImageOrClipsIsListedBare) {
  const auto container = DispatchAs<JEX_DVEContainer>(T::DVE_CONTAINER, DVEWithClips(0, 0, {}).Bytes());
  ASSERT_NE(container, nullptr);
  EXPECT_EQ(container->GetTexture(), nullptr);
  EXPECT_EQ(container->GetClipCount(), 0);
  EXPECT_FLOAT_EQ(container->GetX(), 0.1f);
  EXPECT_FLOAT_EQ(container->GetHeight(), 0.25f);
  EXPECT_FLOAT_EQ(container->GetAlpha(), 0.75f);
  EXPECT_EQ(container->GetValue44(), 44u);
  EXPECT_FLOAT_EQ(container->GetCropBottom(), 0.04f);
  EXPECT_EQ(container->GetAudioLevel(), 0);
  // No field written above holds 1, so visibility does not come from the record.
  EXPECT_EQ(container->GetVisible(), 1);
  ASSERT_EQ(Context().DVEContainers().size(), 1u);
  EXPECT_EQ(Context().DVEContainers()[0], container);
}

TEST_F(ClipReaderTest, TheFirstLiveClipDecidesThePicturesInput) {
  Store(51, T::EXTERNALVDO, ExternalRecord(1, 1).Bytes());
  Store(52, T::EXTERNALVDO, ExternalRecord(2, 1).Bytes());
  Store(53, T::VDOCLIP, VdoClipRecord("b.dav", 3).Bytes());
  Store(54, T::AUDIOCLIP, PayloadBuilder().U8(0).Bytes());

  // Input 9 has no effect because the override byte is 0; the clips keep 1, 2 and 3.
  const auto container = DispatchAs<JEX_DVEContainer>(T::DVE_CONTAINER, DVEWithClips(9, 0, {51, 52, 53}).Bytes());
  ASSERT_NE(container, nullptr);
  ASSERT_NE(container->GetTexture(), nullptr);
  const std::shared_ptr<JEX_Image> image = container->GetTexture()->GetCurrentImage();
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->GetTypeCode(), 0);
  // The picture for clips starts without pixels and carries only the input index.
  EXPECT_TRUE(image->GetPixelData().empty());
  EXPECT_EQ(image->GetInputIndex(), 1);
  ASSERT_EQ(container->GetClipCount(), 3);
  EXPECT_EQ(container->GetClip(1)->GetInputIndex(), 2);
  EXPECT_EQ(container->GetClip(2)->GetInputIndex(), 3);
  // A live clip dispatched alone has upload mark 0, so the 1 seen here comes from loading the
  // container.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(container->GetClip(i)->GetFrameUploadMark(), 1);

  // The override gives every clip the container's input, and a live first clip passes it on to the picture.
  const auto overridden = DispatchAs<JEX_DVEContainer>(T::DVE_CONTAINER, DVEWithClips(3, 1, {51, 53, 54}).Bytes());
  ASSERT_NE(overridden, nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(overridden->GetClip(i)->GetInputIndex(), 3);
  EXPECT_EQ(overridden->GetTexture()->GetCurrentImage()->GetInputIndex(), 3);

  // A first clip that is no live input leaves the picture without one.
  const auto file = DispatchAs<JEX_DVEContainer>(T::DVE_CONTAINER, DVEWithClips(0, 0, {53, 51}).Bytes());
  ASSERT_NE(file, nullptr);
  // Clip 51 is live but stands second, and only the first clip is asked.
  EXPECT_EQ(file->GetTexture()->GetCurrentImage()->GetInputIndex(), -1);
  EXPECT_EQ(Context().DVEContainers().size(), 3u);
}

TEST_F(ClipReaderTest, ContainersShowTheImageTheyName) {
  PayloadBuilder image;
  // One BGR888 pixel, 1 x 1 x 3 bytes, which matches the stated data size of 3.
  image.I32(1).I32(1).I32(1).I32(1).I32(0).I32(kImageBGR888).U8(0).U32(3).Raw(std::string("abc"));
  Store(60, T::IMAGE, image.Bytes());
  PayloadBuilder p = DVEHead(0, 0, 1);
  p.U32(60).U32(0);
  const auto container = DispatchAs<JEX_DVEContainer>(T::DVE_CONTAINER, p.Bytes());
  ASSERT_NE(container, nullptr);
  ASSERT_NE(container->GetTexture(), nullptr);
  EXPECT_EQ(container->GetTexture()->GetImage()->GetPixelData().size(), 3u);
  EXPECT_EQ(container->GetShowImage(), 1);

  // An image id that loads nothing leaves the container without a texture.
  PayloadBuilder missing = DVEHead(0, 0, 1);
  missing.U32(61).U32(0);
  const auto bare = DispatchAs<JEX_DVEContainer>(T::DVE_CONTAINER, missing.Bytes());
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->GetTexture(), nullptr);
  EXPECT_EQ(Context().DVEContainers().size(), 2u);
}

TEST_F(ClipReaderTest, ContainersNamingObjectsOfTheWrongKindYieldNothing) {
  PayloadBuilder mesh;
  mesh.U8(1).U8(0);
  // An empty mesh that still loads. It has to, because an id that loads nothing would only be
  // skipped and the wrong kind would never be noticed.
  for (int i = 0; i < 10; ++i) mesh.I32(0);
  Store(70, T::GEOMETRY_FGL, mesh.Bytes());
  Store(71, T::EXTERNALVDO, ExternalRecord(1, 1).Bytes());

  PayloadBuilder image = DVEHead(0, 0, 1);
  image.U32(70).U32(0);
  EXPECT_EQ(Dispatch(T::DVE_CONTAINER, image.Bytes()), nullptr);
  // The good clip 71 comes first, which shows that one wrong kind later in the list refuses the
  // whole container.
  EXPECT_EQ(Dispatch(T::DVE_CONTAINER, DVEWithClips(0, 0, {71, 70}).Bytes()), nullptr);
  EXPECT_TRUE(Context().DVEContainers().empty());

  // A clip that cannot be loaded is left out.
  const auto container = DispatchAs<JEX_DVEContainer>(T::DVE_CONTAINER, DVEWithClips(0, 0, {72, 71}).Bytes());
  ASSERT_NE(container, nullptr);
  EXPECT_EQ(container->GetClipCount(), 1);
  EXPECT_FALSE(Wiped());
}

TEST_F(ClipReaderTest, AClipCountBeyondTheRecordIsDamage) {
  PayloadBuilder p = DVEHead(0, 0, 0);
  // At 8 bytes per clip this count needs 0x100000000 bytes, which wraps to 0 in 32 bits. A size
  // check in 32-bit arithmetic would let it through, although only one pair follows.
  p.U32(0x20000000).U32(51).U32(0);
  EXPECT_EQ(Dispatch(T::DVE_CONTAINER, p.Bytes()), nullptr);
  EXPECT_TRUE(Wiped());
  EXPECT_TRUE(Context().DVEContainers().empty());
}

}  // namespace
}  // namespace loader_test
