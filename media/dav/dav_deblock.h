// The deblocking filters of the output stage in plain code, and the steps the vector sets share with them.
#pragma once

#include <cstdint>

namespace dav {

void DeblockVerticalEdgesPlain(uint8_t* firstRow, int width, int stride, int strength);
void DeblockHorizontalEdgesPlain(uint8_t* rowBelowEdge, int width, int stride, int strength);

// Ten pixels v0..v9 across one edge, `step` bytes apart, starting five pixels before the edge.
void DeblockLowPass(uint8_t* v0, int step, int strength);
// The default filter; `verticalEdge` adds the rule that a correction below 8 (in eighths) is dropped.
void DeblockDefault(uint8_t* v0, int step, int strength, bool verticalEdge);

}  // namespace dav
