// JEX_Clipper_F: visiting.
#include "scene/clipper.h"

// Hands the clip plane to the visitor's VisitClipper through VisitAs.
void JEX_Clipper_F::Accept(JEX_IVisitor& visitor) { VisitAs(this, visitor, &JEX_IVisitor::VisitClipper); }
