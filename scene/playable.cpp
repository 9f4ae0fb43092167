// JEX_IPlayableObject: the out-of-line destructor that anchors the interface.
#include "scene/playable.h"

JEX_IPlayableObject::~JEX_IPlayableObject() = default;
