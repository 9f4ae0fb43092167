// A visitor that records which of its 43 Visit operations were called, by their place in the interface (1 to 43).
#pragma once

#include <memory>
#include <vector>

#include "scene/object_base.h"
#include "scene/visitor.h"

namespace pomly_test {

// Stands in for a real visitor and notes what an object's Accept does with it. Each override
// passes its fixed number and its argument to Record, which appends to two lists, so entry i of
// both describes the same call. Nothing clears the lists, so a recorder used for several objects
// gathers all their calls in order, and a test that wants one object's calls needs a new recorder.
class VisitRecorder : public JEX_IVisitor {
 public:
  // Kept in call order with repeats, so an Accept that called two operations, or one twice, would
  // show up as two entries.
  std::vector<int> slots;
  // The object each call received, so a test can check it was the visited object itself.
  std::vector<const void*> objects;

  // The numbers are written by hand and the tests compare them with literals such as 13 and 14.
  // Inserting an operation into the interface means renumbering those after it here and in the
  // tests.
  void VisitScene(std::shared_ptr<JEX_Scene> p) override { Record(1, p); }
  void VisitContainer(std::shared_ptr<JEX_Container> p) override { Record(2, p); }
  void VisitTextContainer(std::shared_ptr<JEX_TextContainer> p) override { Record(3, p); }
  void VisitImage(std::shared_ptr<JEX_Image> p) override { Record(4, p); }
  void VisitGeometry(std::shared_ptr<JEX_GeometryFGL> p) override { Record(5, p); }
  void VisitParticle(std::shared_ptr<JEX_Particle> p) override { Record(6, p); }
  void VisitColor(std::shared_ptr<JEX_ColorF> p) override { Record(7, p); }
  void VisitMaterial(std::shared_ptr<JEX_MaterialF> p) override { Record(8, p); }
  void VisitExpert(std::shared_ptr<JEX_Expert> p) override { Record(9, p); }
  void VisitInfiniteLight(std::shared_ptr<JEX_InfiniteLightF> p) override { Record(10, p); }
  void VisitLocalLight(std::shared_ptr<JEX_LocalLightF> p) override { Record(11, p); }
  void VisitSpotLight(std::shared_ptr<JEX_SpotLightF> p) override { Record(12, p); }
  void VisitTexture(std::shared_ptr<JEX_TextureF> p) override { Record(13, p); }
  void VisitTransformation(std::shared_ptr<JEX_TransformationFGL> p) override { Record(14, p); }
  // Channels are told apart by value type and by whether they interpolate, each instantiation
  // having its own operation: float is 15 and int is 16, while the int channel without
  // interpolation is 17.
  void VisitFloatChannel(std::shared_ptr<JEX_InterpolateChannel<float>> p) override { Record(15, p); }
  void VisitIntChannel(std::shared_ptr<JEX_InterpolateChannel<int>> p) override { Record(16, p); }
  void VisitIntNonInterpolateChannel(std::shared_ptr<JEX_NonInterpolateChannel<int>> p) override { Record(17, p); }
  void VisitBoolChannel(std::shared_ptr<JEX_NonInterpolateChannel<bool>> p) override { Record(18, p); }
  void VisitClipChannel(std::shared_ptr<JEX_ClipChannel> p) override { Record(19, p); }
  void VisitCommandChannel(std::shared_ptr<JEX_CommandChannel> p) override { Record(20, p); }
  void VisitGeometryChannel(std::shared_ptr<JEX_GeometryChannel> p) override { Record(21, p); }
  // The unsigned channel comes at 22, apart from the float and int ones, because the numbers
  // follow the order of the interface and not the kinds.
  void VisitUnsignedIntChannel(std::shared_ptr<JEX_InterpolateChannel<unsigned>> p) override { Record(22, p); }
  void VisitActionChannel(std::shared_ptr<JEX_ActionChannel> p) override { Record(23, p); }
  void VisitCamera(std::shared_ptr<JEX_Camera> p) override { Record(24, p); }
  void VisitDirector(std::shared_ptr<JEX_Director> p) override { Record(25, p); }
  void VisitClip(std::shared_ptr<JEX_Clip> p) override { Record(26, p); }
  void VisitWindowMask(std::shared_ptr<JEX_WindowMask_F> p) override { Record(27, p); }
  void VisitLookAt(std::shared_ptr<JEX_LookAt> p) override { Record(28, p); }
  void VisitClipper(std::shared_ptr<JEX_Clipper_F> p) override { Record(29, p); }
  void VisitAlphaFunc(std::shared_ptr<JEX_AlphaFunc> p) override { Record(30, p); }
  void VisitZSortOffFunc(std::shared_ptr<JEX_ZSortOffFunc> p) override { Record(31, p); }
  void VisitClipperValueFunc(std::shared_ptr<JEX_ClipperValueFunc> p) override { Record(32, p); }
  void VisitActiveFunc(std::shared_ptr<JEX_ActiveFunc> p) override { Record(33, p); }
  void VisitMaskFunc(std::shared_ptr<JEX_MaskFunc> p) override { Record(34, p); }
  void VisitCharAdvanceFunc(std::shared_ptr<JEX_CharAdvanceFunc> p) override { Record(35, p); }
  void VisitMaskInvertFunc(std::shared_ptr<JEX_MaskInvertFunc> p) override { Record(36, p); }
  void VisitActiveCameraIndexFunc(std::shared_ptr<JEX_ActiveCameraIndexFunc> p) override { Record(37, p); }
  void VisitInteractiveFunc(std::shared_ptr<JEX_InteractiveFunc> p) override { Record(38, p); }
  void VisitText(std::shared_ptr<JEX_Text> p) override { Record(39, p); }
  void VisitCharNode(std::shared_ptr<JEX_CharNode> p) override { Record(40, p); }
  void VisitBaseFont(std::shared_ptr<JEX_BaseFont> p) override { Record(41, p); }
  void VisitControlText(std::shared_ptr<JEX_ControlText> p) override { Record(42, p); }
  void VisitControlImage(std::shared_ptr<JEX_ControlImage> p) override { Record(43, p); }

 private:
  // A template because each override holds a shared_ptr to a different class. It only takes the
  // address, so a class that is merely declared at this point is enough.
  template <typename T>
  void Record(int slot, const std::shared_ptr<T>& object) {
    slots.push_back(slot);
    // Stored as a bare address that doesn't keep the object alive. It is meant for comparing with
    // the address of an object the test still owns, not for dereferencing.
    objects.push_back(object.get());
  }
};

// The slots an object's Accept calls (empty for a class that is never visited).
inline std::vector<int> SlotsVisited(JEX_Base& object) {
  // A new recorder for each call, so the result holds this object's slots alone.
  VisitRecorder recorder;
  object.Accept(recorder);
  // The list is copied out, because the recorder it belongs to ends with this function.
  return recorder.slots;
}

}  // namespace pomly_test
