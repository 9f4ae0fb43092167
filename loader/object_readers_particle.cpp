// Reader of the particle-system record: its parameters by property code, its settings and its two life tables.
#include <cstdint>
#include <memory>
#include <span>

#include "core/bin_reader.h"
#include "loader/reader_support.h"
#include "loader/record_readers.h"
#include "text/particle.h"

namespace {

constexpr const char* kModule = "LoadParticle";

// The parameters are the particle system's animatable properties, so they are filled through the same
// addresses the channels write.
void ReadFloatProperty(JEX_Particle& particle, BinReaderMem& payload, int32_t code) {
  const float value = payload.ReadFloat();
  if (float* field = particle.GetPropertyAddress(code).Field<float>(1)) *field = value;
}

void ReadFloatProperties(JEX_Particle& particle, BinReaderMem& payload, int32_t first, int32_t last) {
  for (int32_t code = first; code <= last; ++code) ReadFloatProperty(particle, payload, code);
}

enum class TableRead : uint8_t { Absent, Loaded, Damaged };

// A table block: an int32 byte count, the bytes only when it is positive. A count larger than the table, or one
// that runs past the payload, means the record disagrees with itself.
TableRead ReadTable(BinReaderMem& payload, size_t tableBytes, uint32_t elementSize, SizedBlock& block) {
  const int32_t byteCount = payload.ReadInt32();
  if (byteCount <= 0) return TableRead::Absent;
  if (static_cast<uint64_t>(byteCount) > tableBytes) return TableRead::Damaged;
  if (!ReadBlockBytes(payload, static_cast<uint32_t>(byteCount), elementSize, block)) return TableRead::Damaged;
  return TableRead::Loaded;
}

}  // namespace

std::shared_ptr<JEX_Base> LoadParticle(LoaderContext&, BinReaderMem& payload) {
  auto particle = std::make_shared<JEX_Particle>();
  JEX_ParticleSettings& settings = particle->Settings();

  if (int32_t* count = particle->GetPropertyAddress(106).Field<int32_t>(1)) *count = payload.ReadInt32();
  ReadFloatProperties(*particle, payload, 107, 108);
  // The record keeps these two the other way round.
  ReadFloatProperty(*particle, payload, 110);
  ReadFloatProperty(*particle, payload, 109);
  ReadFloatProperties(*particle, payload, 111, 115);
  settings.alignToMotion = payload.ReadInt32();

  SizedBlock block;
  switch (ReadTable(payload, JEX_Particle::kAlphaTableSize * sizeof(float), sizeof(float), block)) {
    case TableRead::Damaged:
      return DamagedRecord(kModule, "the alpha table does not fit");
    case TableRead::Loaded:
      particle->LoadAlphaTable(std::span<const uint8_t>(block.bytes.get(), block.byteCount));
      break;
    case TableRead::Absent:
      break;
  }
  switch (ReadTable(payload, JEX_Particle::kColourTableEntries * 3, 1, block)) {
    case TableRead::Damaged:
      return DamagedRecord(kModule, "the colour table does not fit");
    case TableRead::Loaded:
      particle->LoadColourTable(std::span<const uint8_t>(block.bytes.get(), block.byteCount));
      break;
    case TableRead::Absent:
      break;
  }

  ReadFloatProperties(*particle, payload, 116, 117);
  settings.emitterShape = payload.ReadInt32();
  ReadFloatProperties(*particle, payload, 118, 128);
  settings.radialDirection = payload.ReadInt32();
  ReadFloatProperties(*particle, payload, 129, 136);
  settings.worldSpace = payload.ReadInt32();
  settings.billboard = payload.ReadInt32();
  settings.depthSort = payload.ReadInt32();
  settings.noDepthWrite = payload.ReadInt32();
  settings.vertexArray = payload.ReadInt32();
  ReadFloatProperties(*particle, payload, 137, 140);
  return particle;
}
