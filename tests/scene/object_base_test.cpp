// The scene object base: identity from names, flag byte, cache key, the base answers, and visiting.
#include "scene/object_base.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/crc32.h"
#include "scene/drawable.h"
#include "scene/visitor.h"

namespace {

// A class that is never visited and animates nothing: everything comes from the base.
class PlainObject : public JEX_Base {
 public:
  JEX_TokenType GetType() const override { return JEX_TokenType::ARCHIVE; }
};

// Zero id, key and flag are the state before a loader or a name fills them in; the type comes from
// the class, not from stored data.
TEST(SceneObjectBase, StartsZeroed) {
  auto object = std::make_shared<PlainObject>();
  EXPECT_EQ(object->GetId(), 0u);
  EXPECT_EQ(object->GetCacheKey(), 0u);
  EXPECT_EQ(object->GetFlag(), 0u);
  EXPECT_EQ(object->GetType(), JEX_TokenType::ARCHIVE);
}

// The values have their highest bit set, so a field that was too narrow or passed through a signed
// type on the way would not compare equal.
TEST(SceneObjectBase, FieldsKeepWhatIsSet) {
  auto object = std::make_shared<PlainObject>();
  object->SetId(0x89ABCDEFu);
  object->SetCacheKey(0xFEEDBEEFu);
  object->SetFlag(0xFF);
  EXPECT_EQ(object->GetId(), 0x89ABCDEFu);
  EXPECT_EQ(object->GetCacheKey(), 0xFEEDBEEFu);
  EXPECT_EQ(object->GetFlag(), 0xFF);
}

// The id is a checksum of the name's bytes. The expected constant pins the algorithm, because ids
// computed elsewhere from the same name have to match.
TEST(SceneObjectBase, IdFromName) {
  auto object = std::make_shared<PlainObject>();

  object->SetName("abc", 3);
  EXPECT_EQ(object->GetId(), 0xCADBBE3Du);
  // The same id must come out of ComputeNameCrc when it begins at kCrcStart; code that computes an
  // id by hand has to use that start value too.
  uint32_t crc = kCrcStart;
  EXPECT_EQ(object->GetId(), ComputeNameCrc(3, "abc", crc));

  // Only the given length counts, and bytes after a NUL still count.
  object->SetName("abcdef", 3);
  EXPECT_EQ(object->GetId(), 0xCADBBE3Du);
  // The literal holds a, NUL and b. Code that stopped at the NUL would give it the same id as the
  // one-byte name "a", which is what the comparison below rules out.
  object->SetName("a\0b", 3);
  const uint32_t withNul = object->GetId();
  object->SetName("a", 1);
  EXPECT_NE(object->GetId(), withNul);

  // A name overrides an id set before it.
  object->SetId(7);
  object->SetName("abc", 3);
  EXPECT_EQ(object->GetId(), 0xCADBBE3Du);
}

// With no usable bytes the checksum keeps its start value, 0xFFFFFFFF. A null pointer must not be
// read even when the length claims five bytes, and a negative length counts as empty.
TEST(SceneObjectBase, EmptyOrInvalidNameGivesTheStartValue) {
  auto object = std::make_shared<PlainObject>();
  const struct {
    const char* name;
    int32_t length;
  } cases[] = {{"abc", 0}, {"", 0}, {"abc", -1}, {"abc", INT32_MIN}, {nullptr, 0}, {nullptr, 5}};
  for (const auto& c : cases) {
    // Puts a known other value in place first; otherwise a SetName that returned early would pass
    // on the result left by the previous case.
    object->SetId(1);
    object->SetName(c.name, c.length);
    EXPECT_EQ(object->GetId(), 0xFFFFFFFFu) << "length " << c.length;
  }
}

// The base answers false for flag 0 as well as for flag 1, so its answer does not depend on the
// stored flag.
TEST(SceneObjectBase, FlagIsNeverClearForTheBase) {
  auto object = std::make_shared<PlainObject>();
  EXPECT_FALSE(object->IsFlagClear());
  object->SetFlag(1);
  EXPECT_FALSE(object->IsFlagClear());
}

// The codes include ones that lights and materials do answer, such as 1, 6 and 18, and the
// extremes -1 and INT32_MAX, which must not be used as an index.
TEST(SceneObjectBase, AnimatesNothing) {
  auto object = std::make_shared<PlainObject>();
  for (int32_t code : {0, 1, 2, 6, 18, 33, 49, 104, 140, -1, INT32_MAX}) {
    const JEX_PropertyAddress address = object->GetPropertyAddress(code);
    EXPECT_FALSE(address.HasField()) << "code " << code;
    EXPECT_EQ(address.ChangeMark(), nullptr) << "code " << code;
  }
}

// Records every Visit operation that is called.
class RecordingVisitor : public JEX_IVisitor {
 public:
  // Holds the operation names in call order, so an empty list means that no visit took place.
  std::vector<std::string> calls;

// Writes one override that ignores the object and stores the operation's name as text. Because of
// override, a name or parameter type that differs from JEX_IVisitor stops the build instead of
// silently adding an unrelated function.
#define POMLY_RECORD_SLOT(Slot, Class) \
  void Slot(std::shared_ptr<Class>) override { calls.push_back(#Slot); }
  POMLY_RECORD_SLOT(VisitScene, JEX_Scene)
  POMLY_RECORD_SLOT(VisitContainer, JEX_Container)
  POMLY_RECORD_SLOT(VisitTextContainer, JEX_TextContainer)
  POMLY_RECORD_SLOT(VisitImage, JEX_Image)
  POMLY_RECORD_SLOT(VisitGeometry, JEX_GeometryFGL)
  POMLY_RECORD_SLOT(VisitParticle, JEX_Particle)
  POMLY_RECORD_SLOT(VisitColor, JEX_ColorF)
  POMLY_RECORD_SLOT(VisitMaterial, JEX_MaterialF)
  POMLY_RECORD_SLOT(VisitExpert, JEX_Expert)
  POMLY_RECORD_SLOT(VisitInfiniteLight, JEX_InfiniteLightF)
  POMLY_RECORD_SLOT(VisitLocalLight, JEX_LocalLightF)
  POMLY_RECORD_SLOT(VisitSpotLight, JEX_SpotLightF)
  POMLY_RECORD_SLOT(VisitTexture, JEX_TextureF)
  POMLY_RECORD_SLOT(VisitTransformation, JEX_TransformationFGL)
  POMLY_RECORD_SLOT(VisitFloatChannel, JEX_InterpolateChannel<float>)
  POMLY_RECORD_SLOT(VisitIntChannel, JEX_InterpolateChannel<int>)
  POMLY_RECORD_SLOT(VisitIntNonInterpolateChannel, JEX_NonInterpolateChannel<int>)
  POMLY_RECORD_SLOT(VisitBoolChannel, JEX_NonInterpolateChannel<bool>)
  POMLY_RECORD_SLOT(VisitClipChannel, JEX_ClipChannel)
  POMLY_RECORD_SLOT(VisitCommandChannel, JEX_CommandChannel)
  POMLY_RECORD_SLOT(VisitGeometryChannel, JEX_GeometryChannel)
  POMLY_RECORD_SLOT(VisitUnsignedIntChannel, JEX_InterpolateChannel<unsigned>)
  POMLY_RECORD_SLOT(VisitActionChannel, JEX_ActionChannel)
  POMLY_RECORD_SLOT(VisitCamera, JEX_Camera)
  POMLY_RECORD_SLOT(VisitDirector, JEX_Director)
  POMLY_RECORD_SLOT(VisitClip, JEX_Clip)
  POMLY_RECORD_SLOT(VisitWindowMask, JEX_WindowMask_F)
  POMLY_RECORD_SLOT(VisitLookAt, JEX_LookAt)
  POMLY_RECORD_SLOT(VisitClipper, JEX_Clipper_F)
  POMLY_RECORD_SLOT(VisitAlphaFunc, JEX_AlphaFunc)
  POMLY_RECORD_SLOT(VisitZSortOffFunc, JEX_ZSortOffFunc)
  POMLY_RECORD_SLOT(VisitClipperValueFunc, JEX_ClipperValueFunc)
  POMLY_RECORD_SLOT(VisitActiveFunc, JEX_ActiveFunc)
  POMLY_RECORD_SLOT(VisitMaskFunc, JEX_MaskFunc)
  POMLY_RECORD_SLOT(VisitCharAdvanceFunc, JEX_CharAdvanceFunc)
  POMLY_RECORD_SLOT(VisitMaskInvertFunc, JEX_MaskInvertFunc)
  POMLY_RECORD_SLOT(VisitActiveCameraIndexFunc, JEX_ActiveCameraIndexFunc)
  POMLY_RECORD_SLOT(VisitInteractiveFunc, JEX_InteractiveFunc)
  POMLY_RECORD_SLOT(VisitText, JEX_Text)
  POMLY_RECORD_SLOT(VisitCharNode, JEX_CharNode)
  POMLY_RECORD_SLOT(VisitBaseFont, JEX_BaseFont)
  POMLY_RECORD_SLOT(VisitControlText, JEX_ControlText)
  POMLY_RECORD_SLOT(VisitControlImage, JEX_ControlImage)
#undef POMLY_RECORD_SLOT
};

// Accept is called on the class itself and through a base pointer; neither way may reach a visit
// operation.
TEST(SceneObjectVisit, NeverVisitedClassCallsNoVisitOperation) {
  auto object = std::make_shared<PlainObject>();
  RecordingVisitor visitor;
  object->Accept(visitor);
  std::shared_ptr<JEX_Base> asBase = object;
  asBase->Accept(visitor);
  EXPECT_TRUE(visitor.calls.empty());
}

// The concrete scene classes are built elsewhere; these stand-ins exercise the same dispatch through a visitor
// interface of their own, including the case of a slot that takes a base of the visited class.
class ProbeBase;
// Declared ahead because the visitor names both classes in its signatures before they are defined.
class ProbeLeaf;
class ProbeVisitor {
 public:
  virtual ~ProbeVisitor() = default;
  // The empty bodies let a visitor override just the operations it cares about.
  virtual void VisitBase(std::shared_ptr<ProbeBase>) {}
  virtual void VisitLeaf(std::shared_ptr<ProbeLeaf>) {}
};

// Supplies the answers a drawable needs so that the probes can be created; the visit tests do not
// look at them.
class ProbeBase : public JEX_Drawable {
 public:
  JEX_TokenType GetType() const override { return JEX_TokenType::DIRECTOR_OBJECT; }
  bool Is2D() const override { return false; }
  bool GetExtraFlag() const override { return false; }
};

// Visited through the slot of its base, as every director is.
class ProbeMiddle : public ProbeBase {
 public:
  // The operation takes a pointer to ProbeBase while the object is a ProbeMiddle, so VisitAs has
  // to convert the owning pointer to the slot's parameter type.
  void AcceptProbe(ProbeVisitor& visitor) { VisitAs(this, visitor, &ProbeVisitor::VisitBase); }
};

class ProbeLeaf : public ProbeBase {
 public:
  void AcceptProbe(ProbeVisitor& visitor) { VisitAs(this, visitor, &ProbeVisitor::VisitLeaf); }
};

// Notes which slot was called, with which object, and how many owners the object had at that
// moment.
class CountingProbeVisitor : public ProbeVisitor {
 public:
  void VisitBase(std::shared_ptr<ProbeBase> object) override {
    baseCalls.push_back(object.get());
    useCountDuringCall = object.use_count();
  }
  void VisitLeaf(std::shared_ptr<ProbeLeaf> object) override {
    leafCalls.push_back(object.get());
    useCountDuringCall = object.use_count();
    // The visit may drop the last link that owns the object; the visit's own pointer keeps it alive.
    if (dropDuringVisit) dropDuringVisit->reset();
    // Reads the object after its outside owner is gone. The answer is true only if the test gave
    // the leaf the id 42 beforehand.
    aliveAfterDrop = object->GetId() == 42;
  }
  // Plain addresses for comparison; they own nothing and so do not disturb the use count.
  std::vector<const void*> baseCalls;
  std::vector<const void*> leafCalls;
  long useCountDuringCall = 0;
  // Points at the test's own shared pointer rather than copying it, since a copy would be one more
  // owner and the drop would no longer remove the last one.
  std::shared_ptr<ProbeLeaf>* dropDuringVisit = nullptr;
  bool aliveAfterDrop = false;
};

TEST(SceneObjectVisit, HandsTheObjectToItsSlotAndReleasesItAfter) {
  auto leaf = std::make_shared<ProbeLeaf>();
  CountingProbeVisitor visitor;
  leaf->AcceptProbe(visitor);
  ASSERT_EQ(visitor.leafCalls.size(), 1u);
  EXPECT_TRUE(visitor.baseCalls.empty());
  EXPECT_EQ(visitor.leafCalls[0], leaf.get());
  // Two owners: the test's pointer and the visit's parameter. A further copy kept alive by the
  // dispatch would make this 3.
  EXPECT_EQ(visitor.useCountDuringCall, 2);
  EXPECT_EQ(leaf.use_count(), 1);
}

TEST(SceneObjectVisit, SlotMayTakeABaseOfTheVisitedClass) {
  // Owned as a JEX_Base, the way containers of mixed objects would hold it; the visit must still
  // find the owner from the derived pointer.
  std::shared_ptr<JEX_Base> owner = std::make_shared<ProbeMiddle>();
  auto* middle = static_cast<ProbeMiddle*>(owner.get());
  CountingProbeVisitor visitor;
  middle->AcceptProbe(visitor);
  ASSERT_EQ(visitor.baseCalls.size(), 1u);
  // The addresses are compared as untyped pointers, so the expected one is first converted to the
  // type the slot received.
  EXPECT_EQ(visitor.baseCalls[0], static_cast<ProbeBase*>(middle));
  EXPECT_TRUE(visitor.leafCalls.empty());
  EXPECT_EQ(owner.use_count(), 1);
}

TEST(SceneObjectVisit, ObjectOutlivesTheDropOfItsLastLinkDuringTheVisit) {
  auto leaf = std::make_shared<ProbeLeaf>();
  leaf->SetId(42);
  // A weak pointer observes the object without keeping it alive, so it can show that the object is
  // freed once the visit returns.
  std::weak_ptr<ProbeLeaf> watch = leaf;
  // Taken before the visit, because leaf itself becomes empty while the call is running.
  ProbeLeaf* raw = leaf.get();
  CountingProbeVisitor visitor;
  visitor.dropDuringVisit = &leaf;
  raw->AcceptProbe(visitor);
  EXPECT_TRUE(visitor.aliveAfterDrop);
  EXPECT_TRUE(watch.expired());
}

// A stack object has no shared owner from which the visit could take its pointer. The call must
// then do nothing, neither failing nor handing out a pointer that would later delete the object.
TEST(SceneObjectVisit, ObjectWithoutOwnerIsNotVisited) {
  ProbeLeaf unowned;
  CountingProbeVisitor visitor;
  unowned.AcceptProbe(visitor);
  EXPECT_TRUE(visitor.leafCalls.empty());
}

}  // namespace
