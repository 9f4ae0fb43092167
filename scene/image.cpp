// Images of textures: visiting.
#include "scene/image.h"

#include "scene/device_release.h"

// Queues the texture with its dynamic and BGRA marks, and dispatches visitors by type.
JEX_Image::~JEX_Image() { ReleaseImageTexture(m_glTexture, m_dynamic, m_bgra); }

void JEX_Image::Accept(JEX_IVisitor& visitor) { VisitAs(this, visitor, &JEX_IVisitor::VisitImage); }
