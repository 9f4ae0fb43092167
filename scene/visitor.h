// The visitor interface through which link resolution and the render, upload and release passes walk a scene.
#pragma once

#include <memory>

class JEX_Scene;
class JEX_Container;
class JEX_TextContainer;
class JEX_Image;
class JEX_GeometryFGL;
class JEX_Particle;
class JEX_ColorF;
class JEX_MaterialF;
class JEX_Expert;
class JEX_InfiniteLightF;
class JEX_LocalLightF;
class JEX_SpotLightF;
class JEX_TextureF;
class JEX_TransformationFGL;
template <typename T>
class JEX_InterpolateChannel;
template <typename T>
class JEX_NonInterpolateChannel;
class JEX_ClipChannel;
class JEX_CommandChannel;
class JEX_GeometryChannel;
class JEX_ActionChannel;
class JEX_Camera;
class JEX_Director;
class JEX_Clip;
class JEX_WindowMask_F;
class JEX_LookAt;
class JEX_Clipper_F;
class JEX_AlphaFunc;
class JEX_ZSortOffFunc;
class JEX_ClipperValueFunc;
class JEX_ActiveFunc;
class JEX_MaskFunc;
class JEX_CharAdvanceFunc;
class JEX_MaskInvertFunc;
class JEX_ActiveCameraIndexFunc;
class JEX_InteractiveFunc;
class JEX_Text;
class JEX_CharNode;
class JEX_BaseFont;
class JEX_ControlText;
class JEX_ControlImage;

// One Visit operation per visited scene class, 43 in this fixed order. Each receives its own shared pointer to
// the object, which keeps the object alive for the call even if the visit unlinks it from the scene. The default
// bodies do nothing but drop that pointer, so a visitor overrides only the classes it cares about. A visitor does
// not walk on by itself: the caller, or the overriding Visit operation, follows the links.
class JEX_IVisitor {
 public:
  virtual ~JEX_IVisitor() = default;

  virtual void VisitScene(std::shared_ptr<JEX_Scene>) {}
  virtual void VisitContainer(std::shared_ptr<JEX_Container>) {}
  virtual void VisitTextContainer(std::shared_ptr<JEX_TextContainer>) {}
  virtual void VisitImage(std::shared_ptr<JEX_Image>) {}
  virtual void VisitGeometry(std::shared_ptr<JEX_GeometryFGL>) {}
  virtual void VisitParticle(std::shared_ptr<JEX_Particle>) {}
  virtual void VisitColor(std::shared_ptr<JEX_ColorF>) {}
  virtual void VisitMaterial(std::shared_ptr<JEX_MaterialF>) {}
  virtual void VisitExpert(std::shared_ptr<JEX_Expert>) {}
  virtual void VisitInfiniteLight(std::shared_ptr<JEX_InfiniteLightF>) {}
  virtual void VisitLocalLight(std::shared_ptr<JEX_LocalLightF>) {}
  virtual void VisitSpotLight(std::shared_ptr<JEX_SpotLightF>) {}
  virtual void VisitTexture(std::shared_ptr<JEX_TextureF>) {}
  virtual void VisitTransformation(std::shared_ptr<JEX_TransformationFGL>) {}
  virtual void VisitFloatChannel(std::shared_ptr<JEX_InterpolateChannel<float>>) {}
  virtual void VisitIntChannel(std::shared_ptr<JEX_InterpolateChannel<int>>) {}
  virtual void VisitIntNonInterpolateChannel(std::shared_ptr<JEX_NonInterpolateChannel<int>>) {}
  virtual void VisitBoolChannel(std::shared_ptr<JEX_NonInterpolateChannel<bool>>) {}
  virtual void VisitClipChannel(std::shared_ptr<JEX_ClipChannel>) {}
  virtual void VisitCommandChannel(std::shared_ptr<JEX_CommandChannel>) {}
  virtual void VisitGeometryChannel(std::shared_ptr<JEX_GeometryChannel>) {}
  virtual void VisitUnsignedIntChannel(std::shared_ptr<JEX_InterpolateChannel<unsigned>>) {}
  virtual void VisitActionChannel(std::shared_ptr<JEX_ActionChannel>) {}
  virtual void VisitCamera(std::shared_ptr<JEX_Camera>) {}
  // Every director the scene file builds is a JEX_DirectorF; it arrives here as its abstract base.
  virtual void VisitDirector(std::shared_ptr<JEX_Director>) {}
  virtual void VisitClip(std::shared_ptr<JEX_Clip>) {}
  virtual void VisitWindowMask(std::shared_ptr<JEX_WindowMask_F>) {}
  virtual void VisitLookAt(std::shared_ptr<JEX_LookAt>) {}
  virtual void VisitClipper(std::shared_ptr<JEX_Clipper_F>) {}
  virtual void VisitAlphaFunc(std::shared_ptr<JEX_AlphaFunc>) {}
  virtual void VisitZSortOffFunc(std::shared_ptr<JEX_ZSortOffFunc>) {}
  virtual void VisitClipperValueFunc(std::shared_ptr<JEX_ClipperValueFunc>) {}
  virtual void VisitActiveFunc(std::shared_ptr<JEX_ActiveFunc>) {}
  virtual void VisitMaskFunc(std::shared_ptr<JEX_MaskFunc>) {}
  virtual void VisitCharAdvanceFunc(std::shared_ptr<JEX_CharAdvanceFunc>) {}
  virtual void VisitMaskInvertFunc(std::shared_ptr<JEX_MaskInvertFunc>) {}
  virtual void VisitActiveCameraIndexFunc(std::shared_ptr<JEX_ActiveCameraIndexFunc>) {}
  virtual void VisitInteractiveFunc(std::shared_ptr<JEX_InteractiveFunc>) {}
  virtual void VisitText(std::shared_ptr<JEX_Text>) {}
  virtual void VisitCharNode(std::shared_ptr<JEX_CharNode>) {}
  virtual void VisitBaseFont(std::shared_ptr<JEX_BaseFont>) {}
  virtual void VisitControlText(std::shared_ptr<JEX_ControlText>) {}
  virtual void VisitControlImage(std::shared_ptr<JEX_ControlImage>) {}
};
