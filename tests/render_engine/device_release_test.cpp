// Images and geometry that die holding device objects: whatever thread drops them, the objects are freed on the
// engine thread at the render engine's next frame or post-frame step, and the shut-down engine is asked nothing.
#include <gtest/gtest.h>

#include <thread>

#include "render/record/recording_graphics.h"
#include "scene/device_release.h"
#include "scene/image.h"
#include "tests/render_engine/render_fixture.h"

namespace {

// Notes the thread it was destroyed on.
class WatchedBuffer final : public JEX_IDeviceBuffer {
 public:
  // The destructor writes through this pointer, so the id it points at must outlive the buffer,
  // including any time the buffer spends waiting to be freed.
  explicit WatchedBuffer(std::thread::id* destroyedOn) : m_destroyedOn(destroyedOn) {}
  ~WatchedBuffer() override { *m_destroyedOn = std::this_thread::get_id(); }

 private:
  std::thread::id* m_destroyedOn;
};

class DeviceRelease : public ::testing::Test {
 protected:
  void SetUp() override {
    m_engine = MakeRecordingRenderEngine(m_host, &m_graphics);
  }
  void TearDown() override {
    // The shutdown test resets m_engine itself, so the pointer can be null here.
    if (m_engine) m_engine->Shutdown();
  }
  // Drops the object on a thread of its own.
  template <typename T>
  static void DropElsewhere(std::shared_ptr<T>& object) {
    // The caller must hold the last reference, or the reset destroys nothing. The join ends the
    // drop before the test reads on, so whatever the destructor wrote on the other thread can be
    // read without a lock.
    std::thread([&object] { object.reset(); }).join();
  }
  static std::shared_ptr<JEX_Image> ImageWithTexture(uint32_t name) {
    auto image = std::make_shared<JEX_Image>();
    image->SetGLTexture(name);
    image->SetUploaded(1);
    return image;
  }

  // Declared before m_engine and so destroyed after it: the engine is built on this host.
  TestRenderHost m_host;
  JEX_RecordingGraphics* m_graphics = nullptr;
  std::unique_ptr<JEX_RenderEngine> m_engine;
};

TEST_F(DeviceRelease, TexturesAndBuffersOfObjectsDroppedElsewhereAreFreedOnTheEngineThread) {
  auto image = ImageWithTexture(7);
  auto geometry = std::make_shared<JEX_GeometryFGL>();
  // A default-made id equals no running thread's id, so while it keeps that value the buffer has
  // not been destroyed.
  std::thread::id destroyedOn;
  geometry->SetDeviceBuffer(0, std::make_unique<WatchedBuffer>(&destroyedOn));
  DropElsewhere(image);
  DropElsewhere(geometry);
  EXPECT_EQ(m_graphics->CountOf("DeleteTexture"), 0u) << "nothing is freed off the engine thread";
  EXPECT_EQ(destroyedOn, std::thread::id());
  // One call has to free both the texture and the buffer, and it runs on the thread that made the
  // engine.
  m_engine->UploadVideoFrames();
  EXPECT_EQ(m_graphics->CountOf("DeleteTexture"), 1u);
  EXPECT_EQ(destroyedOn, std::this_thread::get_id());
  m_engine->UploadVideoFrames();
  EXPECT_EQ(m_graphics->CountOf("DeleteTexture"), 1u) << "freed once";
}

TEST_F(DeviceRelease, AnImageWithoutATextureLeavesNothingToFree) {
  auto image = std::make_shared<JEX_Image>();
  DropElsewhere(image);
  m_engine->UploadVideoFrames();
  EXPECT_EQ(m_graphics->CountOf("DeleteTexture"), 0u);
}

TEST_F(DeviceRelease, AfterShutdownNothingIsQueued) {
  m_engine->Shutdown();
  // Drops the calls recorded up to and during the shut-down, so that the later check sees only
  // what the two objects cause.
  m_graphics->ClearCalls();
  auto image = ImageWithTexture(9);
  auto geometry = std::make_shared<JEX_GeometryFGL>();
  std::thread::id destroyedOn;
  geometry->SetDeviceBuffer(0, std::make_unique<WatchedBuffer>(&destroyedOn));
  std::thread::id dropper;
  std::thread([&] {
    dropper = std::this_thread::get_id();
    image.reset();
    geometry.reset();
  }).join();
  EXPECT_EQ(destroyedOn, dropper) << "with no engine to hand it to, the buffer goes where it is dropped";
  EXPECT_TRUE(m_graphics->Calls().empty());
  m_engine.reset();
}

}  // namespace
