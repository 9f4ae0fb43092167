// Snapshot pictures: a high-resolution snapshot's picture written as a PNG file in the user's pictures folder.
#pragma once

#include <cstdint>
#include <string>

// Writes the BGRA picture (top row first, `width` pixels a row) as a new PNG file in the "Pomly" folder of the
// pictures folder, named after the time (a second snapshot in the same second gets a suffix, never replacing one).
// The file's path, or empty when it could not be written. Touches no engine state: it runs on the snapshot's caller,
// away from the engine's locks.
std::string SaveSnapshotPicture(const uint32_t* pixels, int32_t width, int32_t height);
