// Scenes built in code for the render engine tests.
#include "tests/render_engine/render_fixture.h"

// Builds scenes from the bottom up: a quad goes into a node, nodes are chained under a root, the
// root goes into a scene and the scene into a viewport layer. Each quad is two triangles wound the
// same way, with normals along +z.
std::shared_ptr<JEX_GeometryFGL> MakeQuadGeometry(float x0, float y0, float x1, float y1, float z) {
  auto g = std::make_shared<JEX_GeometryFGL>();
  g->BeginPrimitive(kMeshModeTriangles);
  g->AddVertexNormalTexCoord(x0, y0, z, 0, 0, 1, 0, 0);
  g->AddVertexNormalTexCoord(x1, y0, z, 0, 0, 1, 1, 0);
  g->AddVertexNormalTexCoord(x0, y1, z, 0, 0, 1, 0, 1);
  g->AddVertexNormalTexCoord(x0, y1, z, 0, 0, 1, 0, 1);
  g->AddVertexNormalTexCoord(x1, y0, z, 0, 0, 1, 1, 0);
  g->AddVertexNormalTexCoord(x1, y1, z, 0, 0, 1, 1, 1);
  g->EndPrimitive();
  g->CompileMesh();
  return g;
}

std::shared_ptr<JEX_Container> MakeQuadNode(float x0, float y0, float x1, float y1, std::vector<float> rgba, float z) {
  auto node = std::make_shared<JEX_Container>();
  node->SetDrawable(MakeQuadGeometry(x0, y0, x1, y1, z));
  // Any other number of values leaves the node without a colour.
  if (rgba.size() == 4) {
    auto colour = std::make_shared<JEX_ColorF>();
    colour->SetRGB({rgba[0], rgba[1], rgba[2]});
    colour->SetAlpha(rgba[3]);
    node->SetColor(colour);
  }
  auto t = std::make_shared<JEX_TransformationFGL>();
  t->SetDirty(1);
  node->SetTransformation(t);
  return node;
}

std::shared_ptr<JEX_Container> ChainUnderRoot(const std::vector<std::shared_ptr<JEX_Container>>& nodes) {
  auto root = std::make_shared<JEX_Container>();
  if (nodes.empty()) return root;
  root->SetChild(nodes.front());
  // The last node gets no next link. A node has one such link, so it belongs in one chain only.
  for (size_t i = 0; i + 1 < nodes.size(); ++i) nodes[i]->SetNext(nodes[i + 1]);
  return root;
}

std::shared_ptr<JEX_Scene> SceneWithRoot(const std::shared_ptr<JEX_Container>& root) {
  auto scene = std::make_shared<JEX_Scene>();
  scene->SetRootContainer(root);
  return scene;
}

void ShowInLayer(JEX_Viewport& viewport, uint32_t layer, const std::shared_ptr<JEX_Scene>& scene) {
  // Instance numbers start at 1, so layer 0 gets 1.
  viewport.SetLayerInstance(layer, std::make_shared<JEX_SceneInstance>(layer + 1, 0, scene));
}
