// JEX_WindowMask_F: visiting.
#include "scene/mask.h"

// Hands the visitor an owning pointer, held until VisitWindowMask returns.
void JEX_WindowMask_F::Accept(JEX_IVisitor& visitor) { VisitAs(this, visitor, &JEX_IVisitor::VisitWindowMask); }
