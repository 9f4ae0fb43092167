// The seed writers of the fuzz targets' readers beyond the first ones, called by make_fuzz_seeds.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pomly_fuzz {

// Writes one seed: target folder, file name, bytes.
using SeedSink = std::function<void(const std::string& target, const std::string& name, const std::vector<uint8_t>& bytes)>;

// Scene files from the scene composer holding every record kind the loader reads.
void ComposedSceneSeeds(const SeedSink& seed);
// Images in the formats the image decoder knows, hive files, signatures, session files, surfaces, server answers,
// URLs, scripts, component frames, embed parameters, command lines and console command files.
void ReaderSeeds(const SeedSink& seed);
// Inputs of the targets that follow outside input past its reader into the code that acts on it.
void FlowSeeds(const SeedSink& seed);

}  // namespace pomly_fuzz
