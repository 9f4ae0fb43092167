// JEX_Expert: visiting.
#include "scene/expert.h"

// Double dispatch: the visitor receives this record through its VisitExpert.
void JEX_Expert::Accept(JEX_IVisitor& visitor) { VisitAs(this, visitor, &JEX_IVisitor::VisitExpert); }
