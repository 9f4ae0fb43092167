// Containers: typed links, property codes, interactivity, the blended-pass rules and the safety of the tree links.
#include "scene/container.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scene/clip.h"
#include "scene/colour.h"
#include "scene/drawable.h"
#include "scene/expert.h"
#include "scene/function_interactive.h"
#include "scene/functions.h"
#include "scene/image.h"
#include "scene/look_at.h"
#include "scene/mask.h"
#include "scene/material.h"
#include "scene/texture.h"
#include "scene/transformation.h"
#include "tests/scene/visit_recorder.h"

namespace {

using T = JEX_TokenType;

// Stands in for geometry, particles and texts: any drawable type code, with both flags chosen by the test.
class FakeDrawable final : public JEX_Drawable {
 public:
  // With both flags left out, the drawable answers as 3D and without the extra flag, which is how
  // the object pool uses it.
  explicit FakeDrawable(T type, bool flat = false, bool extra = false) : m_type(type), m_flat(flat), m_extra(extra) {}
  T GetType() const override { return m_type; }
  bool Is2D() const override { return m_flat; }
  bool GetExtraFlag() const override { return m_extra; }

 private:
  T m_type;
  bool m_flat;
  bool m_extra;
};

// Reports whatever code it is given without being of the class that code stands for.
class Impostor final : public JEX_Base {
 public:
  // The code it reports is the right one, so a setter can refuse it only by also checking the real
  // class of the object.
  explicit Impostor(T type) : m_type(type) {}
  T GetType() const override { return m_type; }

 private:
  T m_type;
};

// A live clip also needs an input index: with -1 it would report a plain video clip, so 2 is given
// to make it an external video.
std::shared_ptr<JEX_Clip> MakeClip(bool video, bool live) {
  auto clip = std::make_shared<JEX_Clip>();
  clip->SetHasVideo(video ? 1 : 0);
  clip->SetLiveInput(live ? 1 : 0);
  clip->SetInputIndex(live ? 2 : -1);
  return clip;
}

// This list is used twice, as the codes SetDrawable must accept and as the source of the fake
// drawables in the pool. A code added here is therefore covered on both sides.
const std::vector<T> kDrawableCodes = {T::GEOMETRY_FGL,         T::GEOMETRY2D_FGL, T::PARTICLE,
                                       T::TEXTCONTAINER,        T::GEOMETRY_FGL_HALF, T::GEOMETRY2D_FGL_HALF,
                                       T::TEXTCONTAINER2,       T::TEXT,           T::JEXTOKEN_CHARNODE,
                                       T::JEXTOKEN_TEXTCONTAINER3, T::JEXTOKEN_TEXT2};

// One real object of every kind a container may link, plus drawables under every code they come with.
std::vector<std::shared_ptr<JEX_Base>> ObjectPool() {
  // The pool must hold exactly one object for each accepted code, because the first links test
  // compares counts and a second object of the same type would upset them. The active function and
  // the image are wanted by no link in the table, so every setter has to refuse them.
  std::vector<std::shared_ptr<JEX_Base>> pool = {
      std::make_shared<JEX_ColorF>(),           std::make_shared<JEX_MaterialF>(),
      std::make_shared<JEX_TransformationFGL>(), std::make_shared<JEX_TextureF>(),
      std::make_shared<JEX_Expert>(),           std::make_shared<JEX_WindowMask_F>(),
      std::make_shared<JEX_LookAt>(),           std::make_shared<JEX_AlphaFunc>(),
      std::make_shared<JEX_ZSortOffFunc>(),     std::make_shared<JEX_MaskFunc>(),
      std::make_shared<JEX_ClipperValueFunc>(), std::make_shared<JEX_CharAdvanceFunc>(),
      std::make_shared<JEX_InteractiveFunc>(),  std::make_shared<JEX_Container>(),
      std::make_shared<JEX_ActiveFunc>(),       std::make_shared<JEX_Image>(),
      MakeClip(true, false),                    MakeClip(true, true),
      MakeClip(false, false),
  };
  for (T code : kDrawableCodes) pool.push_back(std::make_shared<FakeDrawable>(code));
  return pool;
}

// The getter hands back a plain base pointer so that links of different classes can be compared by
// address in one loop; null means nothing is linked. The accepted codes must match what the setter
// takes, and the first of them is also used to pick a sample object.
struct LinkCase {
  std::string name;
  std::function<bool(JEX_Container&, const std::shared_ptr<JEX_Base>&)> set;
  std::function<const JEX_Base*(const JEX_Container&)> get;
  std::vector<T> accepted;
};

std::vector<LinkCase> LinkCases() {
  using C = JEX_Container;
  // Wraps a pointer to a member function into a callable that takes the container as its first
  // argument, so that each row needs only the name of its setter.
  auto setter = [](bool (C::*member)(const std::shared_ptr<JEX_Base>&)) {
    return [member](C& c, const std::shared_ptr<JEX_Base>& o) { return (c.*member)(o); };
  };
  // The colour and material rows read the same getter and accept the same two codes, because both
  // setters fill one shared link. The texture row reads entry 0, so it sees only the first texture
  // added to a container.
  return {
      {"child", setter(&C::SetChild), [](const C& c) { return c.GetChild().get(); }, {T::CONTAINER_START}},
      {"next", setter(&C::SetNext), [](const C& c) { return c.GetNext().get(); }, {T::CONTAINER_START}},
      {"color", setter(&C::SetColor), [](const C& c) { return c.GetColorOrMaterial().get(); },
       {T::COLOR_F, T::MATERIAL_F}},
      {"material", setter(&C::SetMaterial), [](const C& c) { return c.GetColorOrMaterial().get(); },
       {T::COLOR_F, T::MATERIAL_F}},
      {"transformation", setter(&C::SetTransformation), [](const C& c) { return c.GetTransformation().get(); },
       {T::TRANSFORMATION_FGL}},
      {"texture", setter(&C::AddTexture), [](const C& c) { return c.GetTexture(0).get(); }, {T::TEXTURE_F}},
      {"drawable", setter(&C::SetDrawable), [](const C& c) { return c.GetDrawable().get(); }, kDrawableCodes},
      {"expert", setter(&C::SetExpert), [](const C& c) { return c.GetExpert().get(); }, {T::EXPERT}},
      {"window mask", setter(&C::SetWindowMask), [](const C& c) { return c.GetWindowMask().get(); },
       {T::WINDOWMASK_F}},
      {"video clip", setter(&C::SetVideoClip), [](const C& c) { return c.GetVideoClip().get(); },
       {T::VDOCLIP, T::EXTERNALVDO}},
      {"audio clip", setter(&C::SetAudioClip), [](const C& c) { return c.GetAudioClip().get(); }, {T::AUDIOCLIP}},
      {"look-at", setter(&C::SetLookAt), [](const C& c) { return c.GetLookAt().get(); }, {T::LOOKAT}},
      {"alpha", setter(&C::SetAlphaFunc), [](const C& c) { return c.GetAlphaFunc().get(); }, {T::ALPHAFUNC}},
      {"z-sort-off", setter(&C::SetZSortOffFunc), [](const C& c) { return c.GetZSortOffFunc().get(); },
       {T::ZSORTOFFFUNC}},
      {"mask", setter(&C::SetMaskFunc), [](const C& c) { return c.GetMaskFunc().get(); }, {T::MASKFUNC}},
      {"clipper value", setter(&C::SetClipperValueFunc), [](const C& c) { return c.GetClipperValueFunc().get(); },
       {T::CLIPPERVALUEFUNC}},
      {"char advance", setter(&C::SetCharAdvanceFunc), [](const C& c) { return c.GetCharAdvanceFunc().get(); },
       {T::CHARADVANCEFUNC}},
      {"interactive", setter(&C::SetInteractiveFunc), [](const C& c) { return c.GetInteractiveFunc().get(); },
       {T::INTERACTIVE_FUNCTION}},
  };
}

TEST(ContainerLinks, EachSetterTakesExactlyItsTypeCodes) {
  const auto pool = ObjectPool();
  for (const LinkCase& link : LinkCases()) {
    int taken = 0;
    for (const auto& object : pool) {
      // The expectation follows from the type the object reports, not from its position in the
      // pool: the live clip, for example, reports an external video and so is expected by the
      // video clip link and refused by the audio clip link.
      const bool expected =
          std::find(link.accepted.begin(), link.accepted.end(), object->GetType()) != link.accepted.end();
      // Each pair gets a new container, so a link left by an earlier object cannot pass for the
      // result of this one.
      auto container = std::make_shared<JEX_Container>();
      EXPECT_EQ(link.set(*container, object), expected)
          << link.name << " given type " << static_cast<int>(object->GetType());
      EXPECT_EQ(link.get(*container), expected ? object.get() : nullptr) << link.name;
      // Counts the objects that ought to be taken, not the setter's answers: 11 for the drawable
      // link, 2 for the video clip link, 1 for most others.
      taken += expected ? 1 : 0;
    }
    // Every accepted code is reachable through the pool, so a missing code would show as a count mismatch.
    EXPECT_EQ(taken, static_cast<int>(link.accepted.size())) << link.name;
  }
}

TEST(ContainerLinks, RefusalKeepsTheOldLinkAndImpostorsAndEmptyPointersAreRefused) {
  for (const LinkCase& link : LinkCases()) {
    JEX_Container container;
    auto good = ObjectPool();
    // The search result is dereferenced directly, so the pool has to contain an object for the
    // first accepted code of every link.
    auto first = *std::find_if(good.begin(), good.end(), [&](const std::shared_ptr<JEX_Base>& o) {
      return o->GetType() == link.accepted.front();
    });
    ASSERT_TRUE(link.set(container, first)) << link.name;
    EXPECT_FALSE(link.set(container, nullptr)) << link.name;
    // This object passes any check of the type code, whereas the active function on the next line
    // already fails that check. Together they cover both grounds for refusal.
    EXPECT_FALSE(link.set(container, std::make_shared<Impostor>(link.accepted.front()))) << link.name;
    EXPECT_FALSE(link.set(container, std::make_shared<JEX_ActiveFunc>())) << link.name;
    // Checked once after all three refusals: any of them that cleared or replaced the link would
    // show here.
    EXPECT_EQ(link.get(container), first.get()) << link.name;
  }
}

TEST(ContainerLinks, TexturesFillInOrderUpToFour) {
  JEX_Container container;
  std::vector<std::shared_ptr<JEX_TextureF>> textures;
  for (int i = 0; i < 5; ++i) textures.push_back(std::make_shared<JEX_TextureF>());
  EXPECT_TRUE(container.AddTexture(textures[0]));
  EXPECT_TRUE(container.AddTexture(textures[1]));
  EXPECT_EQ(container.GetTextureCount(), 2);
  EXPECT_EQ(container.GetTexture(1), textures[1]);
  // Entries 2 and 3 are within the limit of four but still empty, and they give null just like an
  // index outside the range.
  EXPECT_EQ(container.GetTexture(2), nullptr);
  EXPECT_EQ(container.GetTexture(3), nullptr);
  EXPECT_EQ(container.GetTexture(-1), nullptr);
  // A refused object must not use up an entry: the count stays at 2, so the next texture lands at
  // index 2.
  EXPECT_FALSE(container.AddTexture(std::make_shared<JEX_ColorF>()));
  EXPECT_EQ(container.GetTextureCount(), 2);
  EXPECT_TRUE(container.AddTexture(textures[2]));
  EXPECT_TRUE(container.AddTexture(textures[3]));
  // A full container refuses the fifth texture instead of replacing one, so index 3 still holds
  // the fourth.
  EXPECT_FALSE(container.AddTexture(textures[4]));
  EXPECT_EQ(container.GetTextureCount(), 4);
  EXPECT_EQ(container.GetTexture(3), textures[3]);
  EXPECT_EQ(container.GetTexture(4), nullptr);
}

TEST(Container, DefaultsAndVisiting) {
  auto container = std::make_shared<JEX_Container>();
  EXPECT_EQ(container->GetType(), T::CONTAINER_START);
  EXPECT_EQ(container->GetActive(), 1);
  EXPECT_EQ(container->GetAlphaChanged(), 0);
  EXPECT_FALSE(container->IsFollowed());
  EXPECT_FALSE(container->IsInteractive());
  EXPECT_EQ(container->GetTextureCount(), 0);
  // The node matrix starts with 1 on the diagonal and 0 beside it, as an identity matrix does;
  // only these two elements are looked at.
  EXPECT_EQ(container->GetNodeMatrix().m[0], 1.0f);
  EXPECT_EQ(container->GetNodeMatrix().m[1], 0.0f);

  pomly_test::VisitRecorder recorder;
  container->Accept(recorder);
  EXPECT_EQ(recorder.slots, std::vector<int>{2});
  EXPECT_EQ(recorder.objects, std::vector<const void*>{container.get()});
}

TEST(Container, PropertyCodesGiveAlphaThroughTheFunctionAndTheActiveByte) {
  JEX_Container container;
  // Code 6 is a special case: without an alpha function there is no field to write, but the change
  // mark is already given, and it is the same one on every call. Callers must therefore test
  // HasField and not judge by the mark.
  JEX_PropertyAddress none = container.GetPropertyAddress(6);
  EXPECT_FALSE(none.HasField());
  EXPECT_EQ(none.ChangeMark(), container.GetPropertyAddress(6).ChangeMark());
  EXPECT_NE(none.ChangeMark(), nullptr);

  auto alpha = std::make_shared<JEX_AlphaFunc>();
  ASSERT_TRUE(container.SetAlphaFunc(alpha));
  // The address has to be asked for again after linking, since the one taken earlier holds no
  // field.
  JEX_PropertyAddress address = container.GetPropertyAddress(6);
  ASSERT_NE(address.Field<float>(1), nullptr);
  *address.Field<float>(1) = 0.25f;
  *address.ChangeMark() = 1;
  // The two writes end up in different objects: the value in the linked alpha function, the mark
  // in the container.
  EXPECT_EQ(alpha->GetValue(), 0.25f);
  EXPECT_EQ(container.GetAlphaChanged(), 1);

  JEX_PropertyAddress active = container.GetPropertyAddress(18);
  ASSERT_NE(active.Field<uint8_t>(1), nullptr);
  // The active byte has no mark, so a write to it can be noticed only by reading the byte again.
  EXPECT_EQ(active.ChangeMark(), nullptr);
  *active.Field<uint8_t>(1) = 0;
  EXPECT_EQ(container.GetActive(), 0);

  // Codes 5, 7, 17 and 19 lie directly beside the two valid ones. Unlike code 6 without a
  // function, these give neither a field nor a mark.
  for (int32_t code : {0, 1, 5, 7, 17, 19, 33, -1}) {
    JEX_PropertyAddress other = container.GetPropertyAddress(code);
    EXPECT_FALSE(other.HasField()) << code;
    EXPECT_EQ(other.ChangeMark(), nullptr) << code;
  }
}

// SetChild and SetNext take over the interactivity the target has at that moment, and nothing is
// passed upwards later. A tree therefore has to be linked from the bottom up, with the interactive
// function set before its container is linked.
TEST(Container, InteractivityIsTakenOverOnlyWhenLinked) {
  auto func = std::make_shared<JEX_InteractiveFunc>();
  auto pickable = std::make_shared<JEX_Container>();
  ASSERT_TRUE(pickable->SetInteractiveFunc(func));
  EXPECT_TRUE(pickable->IsInteractive());

  auto byChild = std::make_shared<JEX_Container>();
  ASSERT_TRUE(byChild->SetChild(pickable));
  EXPECT_TRUE(byChild->IsInteractive());

  auto bySibling = std::make_shared<JEX_Container>();
  ASSERT_TRUE(bySibling->SetNext(pickable));
  EXPECT_TRUE(bySibling->IsInteractive());

  auto late = std::make_shared<JEX_Container>();
  auto parent = std::make_shared<JEX_Container>();
  ASSERT_TRUE(parent->SetChild(late));
  // The parent was linked while this container was not yet interactive, so the function set now
  // reaches only the container itself.
  ASSERT_TRUE(late->SetInteractiveFunc(func));
  EXPECT_TRUE(late->IsInteractive());
  EXPECT_FALSE(parent->IsInteractive());

  // A refused interactive function leaves the byte alone.
  JEX_Container plain;
  EXPECT_FALSE(plain.SetInteractiveFunc(std::make_shared<Impostor>(T::INTERACTIVE_FUNCTION)));
  EXPECT_FALSE(plain.IsInteractive());
}

// A container with the given parts; every part is optional.
struct Parts {
  // The cases below name these fields in designated initialisers, which C++ requires in
  // declaration order, so moving a field here can stop them compiling.
  bool expert = false;
  // Detail values count only together with the switch of their part: this one is read only when
  // expert is set, just as imageAlpha needs texture and rotX needs transformation.
  int32_t blendMode = 0;
  bool texture = false;
  uint8_t imageAlpha = 0;
  bool overrideAlpha = false;
  bool drawable = false;
  bool flat = false;
  bool extra = false;
  bool transformation = false;
  float rotX = 0.0f, rotY = 0.0f, rotZ = 0.0f;
  bool alpha = false;
  float alphaValue = 1.0f;
  bool zSort = false;
  uint8_t zSortValue = 0;
  bool color = false;
  bool material = false;
  // Used by both the colour and the material, whichever of the two is switched on.
  float colorAlpha = 1.0f;
};

// Links only the parts that are switched on, so a case that names one part tests that part without
// interference from the others.
std::shared_ptr<JEX_Container> Build(const Parts& p) {
  auto c = std::make_shared<JEX_Container>();
  if (p.expert) {
    auto expert = std::make_shared<JEX_Expert>();
    expert->blendMode = p.blendMode;
    c->SetExpert(expert);
  }
  if (p.texture) {
    auto texture = std::make_shared<JEX_TextureF>();
    auto image = std::make_shared<JEX_Image>();
    image->SetAlphaFlag(p.imageAlpha);
    texture->SetImage(image);
    if (p.overrideAlpha) {
      auto shown = std::make_shared<JEX_Image>();
      // In the override cases the ordinary image keeps alpha flag 0, so a transparent result can
      // come only from the override image.
      shown->SetAlphaFlag(1);
      texture->SetOverrideImage(shown);
    }
    // The texture under test goes second, so rule 1's entry 0 and rule 6's scan are told apart.
    c->AddTexture(std::make_shared<JEX_TextureF>());
    c->AddTexture(texture);
  }
  if (p.drawable) c->SetDrawable(std::make_shared<FakeDrawable>(T::GEOMETRY_FGL, p.flat, p.extra));
  if (p.transformation) {
    auto t = std::make_shared<JEX_TransformationFGL>();
    t->SetRotation({p.rotX, p.rotY, p.rotZ});
    c->SetTransformation(t);
  }
  if (p.alpha) {
    auto a = std::make_shared<JEX_AlphaFunc>();
    a->SetValue(p.alphaValue);
    c->SetAlphaFunc(a);
  }
  if (p.zSort) {
    auto z = std::make_shared<JEX_ZSortOffFunc>();
    z->SetValue(p.zSortValue);
    c->SetZSortOffFunc(z);
  }
  if (p.color) {
    auto color = std::make_shared<JEX_ColorF>();
    color->SetAlpha(p.colorAlpha);
    c->SetColor(color);
  }
  // Colour and material share one link in the container, so with both switched on the material,
  // set last, would replace the colour.
  if (p.material) {
    auto material = std::make_shared<JEX_MaterialF>();
    material->SetAlpha(p.colorAlpha);
    c->SetMaterial(material);
  }
  return c;
}

TEST(ContainerTransparency, EachRuleAloneDecides) {
  struct Case {
    std::string name;
    Parts parts;
    bool transparent;
  };
  // Each case leaves the other rules without effect. The first expert case has blend mode 0 and no
  // transformation, so the blend rule for screen-aligned drawables cannot be what makes it
  // transparent; the additive and subtractive cases have no texture, so the expert-and-texture
  // rule cannot either. Alpha is compared with exactly 1, which is why 1.5 is transparent too.
  const std::vector<Case> cases = {
      {"nothing", {}, false},
      {"expert, texture and 2D drawable", {.expert = true, .texture = true, .drawable = true, .flat = true}, true},
      {"expert, texture and 3D drawable", {.expert = true, .texture = true, .drawable = true}, false},
      {"texture and 2D drawable without expert", {.texture = true, .drawable = true, .flat = true}, false},
      {"alpha 0.999", {.alpha = true, .alphaValue = 0.999f}, true},
      {"alpha 1.0", {.alpha = true, .alphaValue = 1.0f}, false},
      {"alpha above 1", {.alpha = true, .alphaValue = 1.5f}, true},
      {"z-sort off on", {.zSort = true, .zSortValue = 1}, true},
      {"z-sort off off", {.zSort = true, .zSortValue = 0}, false},
      {"translucent colour", {.color = true, .colorAlpha = 0.5f}, true},
      {"opaque colour", {.color = true}, false},
      {"translucent material", {.material = true, .colorAlpha = 0.5f}, true},
      {"additive expert on screen-aligned 2D",
       {.expert = true, .blendMode = 1, .drawable = true, .flat = true, .transformation = true, .rotZ = 45.0f},
       true},
      {"subtractive expert on screen-aligned 2D",
       {.expert = true, .blendMode = 4, .drawable = true, .flat = true, .transformation = true},
       true},
      {"other blend on screen-aligned 2D",
       {.expert = true, .blendMode = 2, .drawable = true, .flat = true, .transformation = true},
       false},
      {"additive expert turned about x",
       {.expert = true, .blendMode = 1, .drawable = true, .flat = true, .transformation = true, .rotX = 10.0f},
       false},
      {"additive expert without transformation", {.expert = true, .blendMode = 1, .drawable = true, .flat = true},
       false},
      {"texture image with alpha", {.texture = true, .imageAlpha = 1}, true},
      {"texture image without alpha", {.texture = true}, false},
      {"override image with alpha", {.texture = true, .overrideAlpha = true}, true},
      {"drawable extra flag", {.drawable = true, .extra = true}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Build(c.parts)->IsTransparent(), c.transparent) << c.name;
  }
}

TEST(ContainerTransparency, ScreenAlignedNeedsTransformationWithoutXYTurnAnd2DDrawable) {
  struct Case {
    std::string name;
    Parts parts;
    bool aligned;
  };
  // A turn about z keeps a flat drawable parallel to the screen, while any turn about x or y tilts
  // it. A missing transformation is not treated as an unturned one: the answer is then false.
  const std::vector<Case> cases = {
      {"2D drawable, no transformation", {.drawable = true, .flat = true}, false},
      {"2D drawable, turned about z", {.drawable = true, .flat = true, .transformation = true, .rotZ = 90.0f}, true},
      {"2D drawable, turned about x", {.drawable = true, .flat = true, .transformation = true, .rotX = 1.0f}, false},
      {"2D drawable, turned about y", {.drawable = true, .flat = true, .transformation = true, .rotY = -1.0f}, false},
      {"3D drawable", {.drawable = true, .transformation = true}, false},
      {"no drawable", {.transformation = true}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(Build(c.parts)->IsScreenAligned2D(), c.aligned) << c.name;
}

// Records plain pointers in the order of the walk. They do not keep the containers alive, so the
// caller must hold on to the tree while comparing them.
std::vector<const JEX_Container*> Walked(const std::shared_ptr<JEX_Container>& root) {
  std::vector<const JEX_Container*> order;
  ForEachContainer(root, [&order](const std::shared_ptr<JEX_Container>& c) { order.push_back(c.get()); });
  return order;
}

TEST(ContainerTree, WalkIsDepthFirstChildrenBeforeSiblingsAndSharedNodesOnce) {
  auto root = std::make_shared<JEX_Container>();
  auto a = std::make_shared<JEX_Container>();
  auto a1 = std::make_shared<JEX_Container>();
  auto b = std::make_shared<JEX_Container>();
  auto c = std::make_shared<JEX_Container>();
  auto shared = std::make_shared<JEX_Container>();
  // The shared container hangs below both a1 and c, which gives the walk two ways to reach it
  // without forming a loop.
  ASSERT_TRUE(a1->SetChild(shared));
  ASSERT_TRUE(c->SetChild(shared));
  ASSERT_TRUE(a->SetChild(a1));
  ASSERT_TRUE(a->SetNext(c));
  ASSERT_TRUE(root->SetChild(a));
  ASSERT_TRUE(root->SetNext(b));
  // From root the walk goes down through a and a1 to the shared container, then to c, the sibling
  // of a. The child of c has already been seen and is skipped, and b, the sibling of root, comes
  // last.
  EXPECT_EQ(Walked(root), (std::vector<const JEX_Container*>{root.get(), a.get(), a1.get(), shared.get(), c.get(),
                                                             b.get()}));
  EXPECT_TRUE(Walked(nullptr).empty());
}

TEST(ContainerTree, LinksThatWouldCloseACycleAreRefused) {
  auto a = std::make_shared<JEX_Container>();
  auto b = std::make_shared<JEX_Container>();
  auto c = std::make_shared<JEX_Container>();
  auto d = std::make_shared<JEX_Container>();
  // A container linked to itself is the shortest possible loop, refused for both kinds of link.
  EXPECT_FALSE(a->SetNext(a));
  EXPECT_FALSE(a->SetChild(a));
  ASSERT_TRUE(b->SetNext(c));
  ASSERT_TRUE(a->SetNext(b));
  ASSERT_TRUE(c->SetChild(d));
  // a -> b -> c -> d; every link from the chain back to an earlier container is refused, sibling or child.
  EXPECT_FALSE(c->SetNext(a));
  // From a the way to d runs over two sibling links and then a child link, so the search for a
  // loop has to follow both kinds together.
  EXPECT_FALSE(d->SetNext(a));
  EXPECT_FALSE(d->SetChild(b));
  EXPECT_FALSE(c->SetChild(b));
  // The refused SetChild just before must leave the earlier child in place.
  EXPECT_EQ(c->GetChild(), d);
  EXPECT_EQ(c->GetNext(), nullptr);
  // Linking the same container again and joining branches without a loop stay allowed.
  EXPECT_TRUE(b->SetNext(c));
  EXPECT_TRUE(d->SetNext(std::make_shared<JEX_Container>()));
  // Now d can be reached from a directly and also through b and c, but nothing below d leads back
  // to a, so this is no loop.
  EXPECT_TRUE(a->SetChild(d));
  // The five are a, d, the new sibling of d, b and c; d is counted once although two paths lead to
  // it.
  EXPECT_EQ(Walked(a).size(), 5u);

  // Once a link is replaced, the old target no longer leads back and may link to its former parent.
  auto parent = std::make_shared<JEX_Container>();
  auto former = std::make_shared<JEX_Container>();
  ASSERT_TRUE(parent->SetChild(former));
  // Refused because parent still leads to former through its child link.
  EXPECT_FALSE(former->SetNext(parent));
  ASSERT_TRUE(parent->SetChild(std::make_shared<JEX_Container>()));
  EXPECT_TRUE(former->SetNext(parent));
  // The walk finds former, then parent, then the child that replaced former.
  EXPECT_EQ(Walked(former).size(), 3u);
}

// Long enough that releasing or walking it one stack frame per container would exhaust the thread's stack.
constexpr int kDeep = 100000;

TEST(ContainerTree, VeryDeepChildAndSiblingChainsWalkAndReleaseWithoutRecursion) {
  for (bool children : {true, false}) {
    auto top = std::make_shared<JEX_Container>();
    // Starts at 1 because the first container already exists, so the finished chain has exactly
    // kDeep containers. Each new one goes on top of the chain, so the link always points from an
    // empty container to the part already built.
    for (int i = 1; i < kDeep; ++i) {
      auto above = std::make_shared<JEX_Container>();
      ASSERT_TRUE(children ? above->SetChild(top) : above->SetNext(top));
      top = std::move(above);
    }
    size_t count = 0;
    ForEachContainer(top, [&count](const std::shared_ptr<JEX_Container>&) { ++count; });
    EXPECT_EQ(count, static_cast<size_t>(kDeep)) << (children ? "children" : "siblings");
    // Dropping the last owner releases the whole chain at this point. A release that recursed
    // would crash the test here rather than fail an expectation.
    top.reset();
  }
}

TEST(ContainerTree, ReleasingATreeKeepsSubtreesHeldElsewhereWhole) {
  // Weak pointers watch the containers without holding them. Index 0 is the lowest container and
  // index 5 the top one.
  std::vector<std::weak_ptr<JEX_Container>> all;
  auto top = std::make_shared<JEX_Container>();
  all.push_back(top);
  std::shared_ptr<JEX_Container> kept;
  for (int i = 1; i < 6; ++i) {
    auto above = std::make_shared<JEX_Container>();
    ASSERT_TRUE(above->SetChild(top));
    // The copy has to be taken before the move on the next line empties the pointer. It makes the
    // container at index 3 survive the release, together with those at 2, 1 and 0.
    if (i == 3) kept = above;
    top = std::move(above);
    all.push_back(top);
  }
  top.reset();
  // The two containers above the kept one are gone; the kept one still has its three descendants.
  EXPECT_TRUE(all[5].expired());
  EXPECT_TRUE(all[4].expired());
  EXPECT_EQ(Walked(kept).size(), 4u);
  // The lowest container is owned only through the chain below the kept one, so it shows that the
  // release stopped there and did not take that subtree apart.
  EXPECT_FALSE(all[0].expired());
}

}  // namespace
