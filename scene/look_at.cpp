// JEX_LookAt: visiting.
#include "scene/look_at.h"

// An instance that no shared pointer owns is skipped without a visit.
void JEX_LookAt::Accept(JEX_IVisitor& visitor) { VisitAs(this, visitor, &JEX_IVisitor::VisitLookAt); }
