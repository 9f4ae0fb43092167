// Readers of the one-value function records, the interactivity record and the text and image controls.
#include <memory>

#include "core/bin_reader.h"
#include "loader/loader_context.h"
#include "loader/reader_support.h"
#include "loader/record_readers.h"
#include "render/api/default_factory.h"
#include "scene/control_image.h"
#include "scene/control_text.h"
#include "scene/function_interactive.h"
#include "scene/functions.h"

namespace {

// Alphas below this count as fully transparent and are stored as 0.
constexpr float kAlphaVisibleFrom = 0.00197f;

template <typename Func>
std::shared_ptr<JEX_Base> ReadByteFunc(BinReaderMem& payload) {
  auto func = std::make_shared<Func>();
  func->SetValue(payload.ReadByte());
  return func;
}

// Name, initial value and target id, the same for both control kinds. The control waits in the build's list
// until scene assembly has the target built and binds it.
std::shared_ptr<JEX_Base> LoadControlFields(LoaderContext& context, BinReaderMem& payload,
                                            std::shared_ptr<JEX_ControlBase> control) {
  control->SetControlName(ReadCountedWideText(payload));
  control->SetInitialValue(ReadCountedWideText(payload));
  control->SetTargetId(static_cast<uint32_t>(payload.ReadInt32()));
  // A payload that ended early yields no control (the dispatcher drops it), so none may wait for binding either.
  if (payload.GetPosition() <= payload.GetSize()) context.Controls().push_back(control);
  return control;
}

}  // namespace

std::shared_ptr<JEX_Base> LoadAlphaFunc(LoaderContext&, BinReaderMem& payload) {
  std::shared_ptr<JEX_AlphaFunc> func = ObjectFactory().CreateAlphaFunc();
  func->SetValue(payload.ReadFloat());
  if (func->GetValue() < kAlphaVisibleFrom) func->SetValue(0.0f);
  return func;
}

std::shared_ptr<JEX_Base> LoadMaskFunc(LoaderContext&, BinReaderMem& payload) {
  std::shared_ptr<JEX_MaskFunc> func = ObjectFactory().CreateMaskFunc();
  func->SetValue(payload.ReadByte());
  func->SetMode(payload.ReadByte());
  return func;
}

std::shared_ptr<JEX_Base> LoadClipperValueFunc(LoaderContext&, BinReaderMem& payload) {
  return ReadByteFunc<JEX_ClipperValueFunc>(payload);
}

std::shared_ptr<JEX_Base> LoadZSortOffFunc(LoaderContext&, BinReaderMem& payload) {
  return ReadByteFunc<JEX_ZSortOffFunc>(payload);
}

std::shared_ptr<JEX_Base> LoadActiveFunc(LoaderContext&, BinReaderMem& payload) {
  return ReadByteFunc<JEX_ActiveFunc>(payload);
}

std::shared_ptr<JEX_Base> LoadMaskInvertFunc(LoaderContext&, BinReaderMem& payload) {
  return ReadByteFunc<JEX_MaskInvertFunc>(payload);
}

std::shared_ptr<JEX_Base> LoadCharAdvanceFunc(LoaderContext&, BinReaderMem& payload) {
  auto func = std::make_shared<JEX_CharAdvanceFunc>();
  func->SetValue(payload.ReadFloat());
  return func;
}

std::shared_ptr<JEX_Base> LoadActiveCameraIndexFunc(LoaderContext&, BinReaderMem& payload) {
  auto func = std::make_shared<JEX_ActiveCameraIndexFunc>();
  func->SetValue(payload.ReadInt32());
  return func;
}

std::shared_ptr<JEX_Base> LoadInteractiveFunction(LoaderContext&, BinReaderMem& payload) {
  auto func = std::make_shared<JEX_InteractiveFunc>();
  func->SetName(ReadCountedText(payload));
  func->SetScript(ReadCountedText(payload));
  func->UpdateEnabled();
  return func;
}

std::shared_ptr<JEX_Base> LoadControlText(LoaderContext& context, BinReaderMem& payload) {
  return LoadControlFields(context, payload, std::make_shared<JEX_ControlText>());
}

std::shared_ptr<JEX_Base> LoadControlImage(LoaderContext& context, BinReaderMem& payload) {
  return LoadControlFields(context, payload, std::make_shared<JEX_ControlImage>());
}
