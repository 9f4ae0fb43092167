// JEX_CharNode: visiting a character's drawable.
#include "text/char_node.h"

void JEX_CharNode::Accept(JEX_IVisitor& visitor) { VisitAs(this, visitor, &JEX_IVisitor::VisitCharNode); }
