// Images of textures: visiting.
#include "scene/image.h"

void JEX_Image::Accept(JEX_IVisitor& visitor) { VisitAs(this, visitor, &JEX_IVisitor::VisitImage); }
