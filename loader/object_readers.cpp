// Readers of the fixed-size object records: camera, lights, material, colour, transformation, expert, look-at and
// window mask.
#include <memory>

#include "core/bin_reader.h"
#include "core/math_vector.h"
#include "loader/record_readers.h"
#include "render/api/default_factory.h"
#include "scene/camera.h"
#include "scene/colour.h"
#include "scene/expert.h"
#include "scene/light.h"
#include "scene/look_at.h"
#include "scene/mask.h"
#include "scene/material.h"
#include "scene/transformation.h"

// These records are fixed sequences of scalars. Every read is bounded by the payload, and a payload that is too
// short leaves the position past its end, where the dispatcher drops the object; so the readers need no failure
// path of their own.

namespace {

JEX_Vector3 ReadVector(BinReaderMem& payload) {
  JEX_Vector3 v;
  payload.ReadVector3(v);
  return v;
}

// Every light record ends with the two container ids, the second container's id first. Link resolution binds
// them once, so the reader leaves the light marked unresolved.
void ReadLightLinks(JEX_Light& light, BinReaderMem& payload) {
  light.SetLinksResolved(false);
  light.SetContainerIdB(payload.ReadUInt32());
  light.SetContainerIdA(payload.ReadUInt32());
}

}  // namespace

std::shared_ptr<JEX_Base> LoadCameraFGL(LoaderContext&, BinReaderMem& payload) {
  std::shared_ptr<JEX_Camera> camera = ObjectFactory().CreateCamera();
  camera->SetLinksResolved(false);
  camera->SetRotation(ReadVector(payload));
  camera->SetPosition(ReadVector(payload));
  camera->SetAspect(payload.ReadFloat());
  camera->SetFar(payload.ReadFloat());
  camera->SetNear(payload.ReadFloat());
  camera->SetFieldOfView(payload.ReadFloat());
  camera->SetProjectionKind(payload.ReadInt32());
  camera->SetContainerIdB(payload.ReadUInt32());
  camera->SetContainerIdA(payload.ReadUInt32());
  camera->RebuildMatrices();
  return camera;
}

std::shared_ptr<JEX_Base> LoadInfiniteLightF(LoaderContext&, BinReaderMem& payload) {
  std::shared_ptr<JEX_InfiniteLightF> light = ObjectFactory().CreateInfiniteLight();
  light->SetColor(ReadVector(payload));
  light->SetPosition(ReadVector(payload));
  light->SetDirection(ReadVector(payload));
  ReadLightLinks(*light, payload);
  return light;
}

std::shared_ptr<JEX_Base> LoadLocalLightF(LoaderContext&, BinReaderMem& payload) {
  std::shared_ptr<JEX_LocalLightF> light = ObjectFactory().CreateLocalLight();
  light->SetColor(ReadVector(payload));
  light->SetPosition(ReadVector(payload));
  ReadLightLinks(*light, payload);
  return light;
}

std::shared_ptr<JEX_Base> LoadSpotLightF(LoaderContext&, BinReaderMem& payload) {
  std::shared_ptr<JEX_SpotLightF> light = ObjectFactory().CreateSpotLight();
  light->SetColor(ReadVector(payload));
  // The spot record gives the direction before the position, the reverse of the infinite light's record.
  light->SetDirection(ReadVector(payload));
  light->SetPosition(ReadVector(payload));
  light->SetCutOff(payload.ReadFloat());
  light->SetFalloff(payload.ReadFloat());
  ReadLightLinks(*light, payload);
  return light;
}

std::shared_ptr<JEX_Base> LoadMaterialF(LoaderContext&, BinReaderMem& payload) {
  std::shared_ptr<JEX_MaterialF> material = ObjectFactory().CreateMaterial();
  material->SetRGB(ReadVector(payload));
  material->SetAmbient(ReadVector(payload));
  material->SetEmissive(ReadVector(payload));
  material->SetSpecular(ReadVector(payload));
  material->SetAlpha(payload.ReadFloat());
  material->SetShininess(payload.ReadFloat());
  return material;
}

std::shared_ptr<JEX_Base> LoadColorF(LoaderContext&, BinReaderMem& payload) {
  std::shared_ptr<JEX_ColorF> colour = ObjectFactory().CreateColor();
  colour->SetRGB(ReadVector(payload));
  colour->SetAlpha(payload.ReadFloat());
  return colour;
}

std::shared_ptr<JEX_Base> LoadTransformationFGL(LoaderContext&, BinReaderMem& payload) {
  std::shared_ptr<JEX_TransformationFGL> transformation = ObjectFactory().CreateTransformation();
  transformation->SetTranslation(ReadVector(payload));
  transformation->SetRotation(ReadVector(payload));
  transformation->SetScale(ReadVector(payload));
  transformation->SetPivot(ReadVector(payload));
  return transformation;
}

std::shared_ptr<JEX_Base> LoadExpert(LoaderContext&, BinReaderMem& payload) {
  std::shared_ptr<JEX_Expert> expert = ObjectFactory().CreateExpert();
  expert->twoSided = payload.ReadByte();
  expert->blendMode = static_cast<int32_t>(payload.ReadUInt32());
  expert->twoSidedLighting = payload.ReadByte();
  expert->smoothShading = payload.ReadByte();
  expert->polygonMode = static_cast<int32_t>(payload.ReadUInt32());
  expert->lineWidth = payload.ReadFloat();
  expert->winding = static_cast<int32_t>(payload.ReadUInt32());
  expert->depthWrites = payload.ReadByte();
  expert->lastFlag = payload.ReadByte();
  return expert;
}

std::shared_ptr<JEX_Base> LoadLookAt(LoaderContext&, BinReaderMem& payload) {
  auto lookAt = std::make_shared<JEX_LookAt>();
  lookAt->SetMode(static_cast<int8_t>(payload.ReadByte()));
  lookAt->SetAxis(static_cast<int8_t>(payload.ReadByte()));
  return lookAt;
}

std::shared_ptr<JEX_Base> LoadWindowMaskF(LoaderContext&, BinReaderMem& payload) {
  auto mask = std::make_shared<JEX_WindowMask_F>();
  mask->SetLeft(payload.ReadFloat());
  mask->SetTop(payload.ReadFloat());
  mask->SetHeight(payload.ReadFloat());
  mask->SetWidth(payload.ReadFloat());
  mask->SetContainerId(payload.ReadUInt32());
  // Link resolution raises it once it has handled the mask.
  mask->SetTopDown(false);
  return mask;
}
