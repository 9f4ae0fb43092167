// The record dispatcher's table: which reader builds the object of each token type.
#include "loader/token_dispatch.h"

#include "loader/scene_readers.h"
#include "loader/media_readers.h"
#include "loader/text_readers.h"

// Maps a record's token type to the function that builds its object. The table is an array indexed
// directly by the numeric type, so filling and look-up use the same cast and the same bounds check
// against the array size. The constructor passes its entries through Set in list order, and Find
// hands out a pointer into the array, or null where a slot holds no reader. DefaultTokenDispatch
// builds one shared table on its first call and returns that same table afterwards.
TokenDispatchTable::TokenDispatchTable(std::initializer_list<TokenReaderEntry> entries) {
  for (const TokenReaderEntry& entry : entries) Set(entry);
}

// An entry whose reader is null empties its slot: Find then answers null for that type, just as
// for a type that was never set.
void TokenDispatchTable::Set(const TokenReaderEntry& entry) {
  const auto index = static_cast<uint16_t>(entry.type);
  if (index < m_entries.size()) m_entries[index] = entry;
}

// An empty slot is told by its null reader, not by its type field, because a default entry carries
// SCENE as its type. The pointer refers to the slot itself, so it must not outlive the table, and
// a later Set of the same type changes what it shows.
const TokenReaderEntry* TokenDispatchTable::Find(JEX_TokenType type) const {
  const auto index = static_cast<uint16_t>(type);
  if (index >= m_entries.size() || m_entries[index].reader == nullptr) return nullptr;
  return &m_entries[index];
}

// The table is a function-local static: C++ builds it once even when several threads make the
// first call together, and it is const afterwards, so look-ups through it need no lock.
const TokenDispatchTable& DefaultTokenDispatch() {
  using T = JEX_TokenType;
  // Rows without a third member keep the default Object kind. A channel reader listed without
  // kChannel would still build its object, but the object would not be marked for the channel list
  // that scene assembly binds.
  constexpr TokenReaderKind kChannel = TokenReaderKind::Channel;
  // Types 32 (CONTAINER), 51 to 62 and 64 to 77 are link roles and tree brackets inside records, never records
  // of their own, so they have no reader: such a record yields no object.
  static const TokenDispatchTable table{
      {T::SCENE, ReadSceneRecord},
      {T::SCENETREE_START, ReadSceneTree},
      {T::CAMERA_FGL, LoadCameraFGL},
      {T::INFINITELIGHT_F, LoadInfiniteLightF},
      {T::LOCALLIGHT_F, LoadLocalLightF},
      {T::SPOTLIGHT_F, LoadSpotLightF},
      {T::MATERIAL_F, LoadMaterialF},
      {T::COLOR_F, LoadColorF},
      {T::TRANSFORMATION_FGL, LoadTransformationFGL},
      {T::EXPERT, LoadExpert},
      {T::BOOLCHANNEL, LoadBoolChannel, kChannel},
      {T::FLOATCHANNEL, LoadFloatChannel, kChannel},
      {T::INTCHANNEL, LoadIntChannel, kChannel},
      {T::UNSIGNEDINTCHANNEL, LoadUnsignedIntChannel, kChannel},
      {T::INTCHANNELNOINTERPOLATION, LoadIntChannelNoInterpolation, kChannel},
      {T::CLIPCHANNEL, LoadClipChannel, kChannel},
      {T::COMMANDCHANNEL, LoadCommandChannel, kChannel},
      {T::GEOMCHANNEL, LoadGeomChannel, kChannel},
      {T::ACTIONCHANNEL, LoadActionChannel, kChannel},
      {T::LOOKAT, LoadLookAt},
      {T::WINDOWMASK_F, LoadWindowMaskF},
      {T::PARTICLE, LoadParticle},
      {T::DIRECTOR_F, LoadDirectorF},
      {T::DIRECTOR_F2, LoadDirectorF2},
      {T::DIRECTOR_OBJECT, LoadDirectorF3},
      {T::ALPHAFUNC, LoadAlphaFunc},
      {T::MASKFUNC, LoadMaskFunc},
      {T::CLIPPERVALUEFUNC, LoadClipperValueFunc},
      {T::ZSORTOFFFUNC, LoadZSortOffFunc},
      {T::ACTIVEFUNC, LoadActiveFunc},
      {T::CHARADVANCEFUNC, LoadCharAdvanceFunc},
      {T::MASKINVERTFUNC, LoadMaskInvertFunc},
      {T::ACTIVE_CAMERA_INDEX_FUNC, LoadActiveCameraIndexFunc},
      {T::CHARACTER_CONTAINER, ReadCharacterContainer},
      {T::INTERACTIVE_FUNCTION, LoadInteractiveFunction},
      {T::CONTROLTEXT, LoadControlText},
      {T::CONTROLIMAGE, LoadControlImage},
      {T::TEXT, LoadText},
      {T::JEXTOKEN_TEXT2, LoadText2},
      {T::BASEFONT, LoadBaseFont},
      {T::TEXTCONTAINER, LoadTextContainer},
      {T::TEXTCONTAINER2, LoadTextContainer2},
      {T::JEXTOKEN_TEXTCONTAINER3, LoadTextContainer3},
      {T::TEXT_EFFECT_ALPHA, LoadTextEffectAlpha},
      {T::TEXT_EFFECT_SCALE, LoadTextEffectScale},
      {T::TEXT_EFFECT_ROTATE, LoadTextEffectRotate},
      {T::TEXT_EFFECT_JITTERALPHA, LoadTextEffectJitterAlpha},
      {T::TEXT_EFFECT_JITTERPOS, LoadTextEffectJitterPos},
      {T::TEXT_EFFECT_JITTERSCALE, LoadTextEffectJitterScale},
      {T::TEXT_EFFECT_COLOR, LoadTextEffectColor},
      {T::TEXT_EFFECT_ARRANGE, LoadTextEffectArrange},
      {T::TEXT_EFFECT_EXPLODE, LoadTextEffectExplode},
      {T::TEXT_EFFECT_SLIDE, LoadTextEffectSlide},
      {T::TEXT_EFFECT_SIZE, LoadTextEffectSize},
      {T::TEXTURE_F, LoadTextureF},
      {T::IMAGE, LoadImage},
      {T::VDOIMAGE, LoadVdoImage},
      {T::GEOMETRY_FGL, LoadGeometryFGL},
      {T::GEOMETRY2D_FGL, LoadGeometry2DFGL},
      {T::GEOMETRY_FGL_HALF, LoadGeometryFGLHalf},
      {T::GEOMETRY2D_FGL_HALF, LoadGeometry2DFGLHalf},
      {T::CLIPPER_F, LoadClipperF},
      {T::VDOCLIP, LoadVdoClip},
      {T::AUDIOCLIP, LoadAudioClip},
      {T::EXTERNALVDO, LoadExternalVdo},
      {T::DVE_CONTAINER, LoadDVEContainer},
      {T::ARCHIVE, LoadArchive},
  };
  return table;
}
