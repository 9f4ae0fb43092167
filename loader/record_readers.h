// Readers of the scene-file records that become plain scene objects, channels and directors.
#pragma once

#include <memory>

class BinReaderMem;
class JEX_Base;
class LoaderContext;

// Every reader takes the record's payload, positioned at 0 and bounded by the payload's length, and answers the
// object it built, or nothing. A reader that meets a link to another object asks the context to load it. A
// reader that finds the payload damaged (counts that disagree with the bytes) wipes the cache and answers nothing.
using RecordReader = std::shared_ptr<JEX_Base> (*)(LoaderContext& context, BinReaderMem& payload);

// Objects: cameras, lights, materials, colours, transformations, expert, look-at, window mask, particles,
// one-value functions, interactivity, controls.
std::shared_ptr<JEX_Base> LoadCameraFGL(LoaderContext& context, BinReaderMem& payload);
std::shared_ptr<JEX_Base> LoadInfiniteLightF(LoaderContext& context, BinReaderMem& payload);
std::shared_ptr<JEX_Base> LoadLocalLightF(LoaderContext& context, BinReaderMem& payload);
std::shared_ptr<JEX_Base> LoadSpotLightF(LoaderContext& context, BinReaderMem& payload);
std::shared_ptr<JEX_Base> LoadMaterialF(LoaderContext& context, BinReaderMem& payload);
std::shared_ptr<JEX_Base> LoadColorF(LoaderContext& context, BinReaderMem& payload);
std::shared_ptr<JEX_Base> LoadTransformationFGL(LoaderContext& context, BinReaderMem& payload);
std::shared_ptr<JEX_Base> LoadExpert(LoaderContext& context, BinReaderMem& payload);
std::shared_ptr<JEX_Base> LoadLookAt(LoaderContext& context, BinReaderMem& payload);
std::shared_ptr<JEX_Base> LoadWindowMaskF(LoaderContext& context, BinReaderMem& payload);
std::shared_ptr<JEX_Base> LoadParticle(LoaderContext& context, BinReaderMem& payload);
std::shared_ptr<JEX_Base> LoadAlphaFunc(LoaderContext& context, BinReaderMem& payload);
std::shared_ptr<JEX_Base> LoadMaskFunc(LoaderContext& context, BinReaderMem& payload);
std::shared_ptr<JEX_Base> LoadClipperValueFunc(LoaderContext& context, BinReaderMem& payload);
std::shared_ptr<JEX_Base> LoadZSortOffFunc(LoaderContext& context, BinReaderMem& payload);
std::shared_ptr<JEX_Base> LoadActiveFunc(LoaderContext& context, BinReaderMem& payload);
std::shared_ptr<JEX_Base> LoadCharAdvanceFunc(LoaderContext& context, BinReaderMem& payload);
std::shared_ptr<JEX_Base> LoadMaskInvertFunc(LoaderContext& context, BinReaderMem& payload);
std::shared_ptr<JEX_Base> LoadActiveCameraIndexFunc(LoaderContext& context, BinReaderMem& payload);
std::shared_ptr<JEX_Base> LoadInteractiveFunction(LoaderContext& context, BinReaderMem& payload);
std::shared_ptr<JEX_Base> LoadControlText(LoaderContext& context, BinReaderMem& payload);
std::shared_ptr<JEX_Base> LoadControlImage(LoaderContext& context, BinReaderMem& payload);

// Channels and directors.
std::shared_ptr<JEX_Base> LoadBoolChannel(LoaderContext& context, BinReaderMem& payload);
std::shared_ptr<JEX_Base> LoadFloatChannel(LoaderContext& context, BinReaderMem& payload);
std::shared_ptr<JEX_Base> LoadIntChannel(LoaderContext& context, BinReaderMem& payload);
std::shared_ptr<JEX_Base> LoadUnsignedIntChannel(LoaderContext& context, BinReaderMem& payload);
std::shared_ptr<JEX_Base> LoadIntChannelNoInterpolation(LoaderContext& context, BinReaderMem& payload);
std::shared_ptr<JEX_Base> LoadClipChannel(LoaderContext& context, BinReaderMem& payload);
std::shared_ptr<JEX_Base> LoadCommandChannel(LoaderContext& context, BinReaderMem& payload);
std::shared_ptr<JEX_Base> LoadGeomChannel(LoaderContext& context, BinReaderMem& payload);
std::shared_ptr<JEX_Base> LoadActionChannel(LoaderContext& context, BinReaderMem& payload);
std::shared_ptr<JEX_Base> LoadDirectorF(LoaderContext& context, BinReaderMem& payload);
std::shared_ptr<JEX_Base> LoadDirectorF2(LoaderContext& context, BinReaderMem& payload);
std::shared_ptr<JEX_Base> LoadDirectorF3(LoaderContext& context, BinReaderMem& payload);
