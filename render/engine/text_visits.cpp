// The visits of texts and character nodes: rebuilding, laying out and animating live text in the upload pass,
// and passing a character node on to its glyph in all three visitors.
#include "render/engine/release_visitor.h"
#include "render/engine/render_visitor.h"
#include "render/engine/upload_visitor.h"
#include "scene/geometry.h"
#include "text/char_node.h"
#include "text/text.h"
#include "text/text_container.h"
#include "text/text_layout.h"

void ForwardCharNodeVisit(JEX_IVisitor& visitor, const std::shared_ptr<JEX_CharNode>& node) {
  if (node && node->GetGlyph()) node->GetGlyph()->Accept(visitor);
}

void JEX_RenderFGLVisitor::VisitCharNode(std::shared_ptr<JEX_CharNode> node) { ForwardCharNodeVisit(*this, node); }

void JEX_ReleaseFGLVisitor::VisitCharNode(std::shared_ptr<JEX_CharNode> node) { ForwardCharNodeVisit(*this, node); }

void JEX_UpdateLocalDataFGLVisitor::VisitCharNode(std::shared_ptr<JEX_CharNode> node) {
  ForwardCharNodeVisit(*this, node);
}

void JEX_UpdateLocalDataFGLVisitor::VisitText(std::shared_ptr<JEX_Text> text) {
  if (!text) return;
  if (m_current) {
    if (text->IsTextChanged()) {
      JEX_ReleaseFGLVisitor releaser(m_graphics);
      text->RebuildGlyphs(*m_current, &releaser);
      LayoutText(*text);
    } else if (text->IsLayoutChanged() || text->HasRunningClock()) {
      // A running clock keeps its text laid out every frame, so it goes on ticking.
      LayoutText(*text);
    }
  }
  VisitTextContainer(text);
}

void JEX_UpdateLocalDataFGLVisitor::VisitTextContainer(std::shared_ptr<JEX_TextContainer> text) {
  if (text) ApplyTextEffects(*text);
}
