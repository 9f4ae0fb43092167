// An object factory for tests that remembers every scene object it made, installed as the process's factory for
// its lifetime.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "render/api/default_factory.h"

namespace pomly_test {

// Hands each creation to the default factory, then files the address of the result through Note
// before ownership passes to the caller. Made answers from that list of addresses, under the same
// lock. Addresses stay listed after their objects are destroyed, so a yes speaks for the address
// and not for a live object.
class RecordingObjectFactory final : public JEX_FactoryDefault {
 public:
  // Installed from the constructor's body, when the mutex and the list already exist, so a
  // creation may arrive at once.
  RecordingObjectFactory() { SetFactory(this); }
  // Null goes in, not whichever factory was set before; this runs before the members are
  // destroyed.
  ~RecordingObjectFactory() override { SetFactory(nullptr); }
  RecordingObjectFactory(const RecordingObjectFactory&) = delete;
  RecordingObjectFactory& operator=(const RecordingObjectFactory&) = delete;

  // Whether `object` is one this factory made.
  bool Made(const void* object) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Note also files a null result, so null is ruled out before the search.
    return object != nullptr && std::find(m_made.begin(), m_made.end(), object) != m_made.end();
  }

  std::unique_ptr<JEX_Scene> CreateScene() override { return Note(JEX_FactoryDefault::CreateScene()); }
  std::unique_ptr<JEX_Container> CreateContainer() override { return Note(JEX_FactoryDefault::CreateContainer()); }
  std::unique_ptr<JEX_MaterialF> CreateMaterial() override { return Note(JEX_FactoryDefault::CreateMaterial()); }
  std::unique_ptr<JEX_ColorF> CreateColor() override { return Note(JEX_FactoryDefault::CreateColor()); }
  std::unique_ptr<JEX_TransformationFGL> CreateTransformation() override {
    return Note(JEX_FactoryDefault::CreateTransformation());
  }
  std::unique_ptr<JEX_TextureF> CreateTexture() override { return Note(JEX_FactoryDefault::CreateTexture()); }
  std::unique_ptr<JEX_Image> CreateImage() override { return Note(JEX_FactoryDefault::CreateImage()); }
  std::unique_ptr<JEX_Camera> CreateCamera() override { return Note(JEX_FactoryDefault::CreateCamera()); }
  std::unique_ptr<JEX_GeometryFGL> CreateGeometry() override { return Note(JEX_FactoryDefault::CreateGeometry()); }
  std::unique_ptr<JEX_ZSortOffFunc> CreateZSortOffFunc() override {
    return Note(JEX_FactoryDefault::CreateZSortOffFunc());
  }
  std::unique_ptr<JEX_DirectorF> CreateDirector() override { return Note(JEX_FactoryDefault::CreateDirector()); }
  std::unique_ptr<JEX_InterpolateChannel<float>> CreateFloatChannel(uint32_t components, uint32_t keys) override {
    return Note(JEX_FactoryDefault::CreateFloatChannel(components, keys));
  }

 private:
  // The object is built as the argument, before the lock is taken, so a creation that calls
  // another one here does not deadlock on the mutex.
  template <typename T>
  std::unique_ptr<T> Note(std::unique_ptr<T> object) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_made.push_back(object.get());
    return object;
  }

  mutable std::mutex m_mutex;
  // Untyped, since the objects share no type here, and not owning: compared, never dereferenced.
  std::vector<const void*> m_made;
};

}  // namespace pomly_test
