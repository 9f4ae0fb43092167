// Tests of the XML reader and writer: edge cases, node operations, text routines and round trips in
// both builds.
#include "core/xml.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// UTF-8 test text in the build's encoding.
template <typename Ch>
std::basic_string<Ch> T(std::string_view utf8) {
  // The narrow build gets the bytes unchanged, the wide build a converted copy, so one UTF-8
  // literal serves both instantiations.
  if constexpr (std::is_same_v<Ch, char>) {
    return std::string(utf8);
  } else {
    // The literal has to be well-formed UTF-8: the strict conversion yields no value otherwise, as
    // StrictConversions shows.
    return XmlMultiByteToWide(utf8).value();
  }
}

// The two overloads bring the output of either build back to UTF-8, so that typed tests can
// compare it with one narrow literal.
std::string U8(const std::u16string& wide) { return XmlWideToMultiByte(wide).value(); }
std::string U8(const std::string& narrow) { return narrow; }

// Parses without a required root.
template <typename Ch>
BasicXmlNode<Ch> Parse(std::string_view utf8, XmlResults* r = nullptr) {
  // The converted text is a temporary that lives until the parse returns. Tests read the tree
  // after that, so they rely on nodes that do not point into the source. A null root accepts
  // whatever element comes first, including a declaration.
  return XmlParseString(std::basic_string_view<Ch>(T<Ch>(utf8)), r, static_cast<const Ch*>(nullptr));
}

// The options are process-wide state, one set per character type. Saving them before each test and
// restoring them afterwards keeps a test that changes an option from altering the parses of later
// tests.
template <typename Ch>
class XmlBoth : public ::testing::Test {
 protected:
  void SetUp() override { saved = XmlProcessOptions<Ch>(); }
  void TearDown() override { XmlProcessOptions<Ch>() = saved; }
  XmlOptions saved;
};
using Builds = ::testing::Types<char, char16_t>;
// Each TYPED_TEST runs once with char and once with char16_t.
TYPED_TEST_SUITE(XmlBoth, Builds);

TEST(XmlErrorTexts, EveryCodeHasItsTextAndOthersAreUnknown) {
  // The rows 25 and -1 lie just past the two ends of the code range, where a table lookup without
  // bounds checks would read outside its array.
  const struct {
    int32_t code;
    const char* text;
  } cases[] = {
      {0, "No error"},
      {1, "Warning: Unmatched end tag"},
      {2, "Error: No XML data"},
      {3, "Error: First token not start tag"},
      {4, "Error: Missing start tag name"},
      {5, "Error: Missing end tag name"},
      {6, "Error: Unmatched quote"},
      {7, "Error: Unmatched end tag"},
      {8, "Error: Unmatched clear tag end"},
      {9, "Error: Unexpected token found"},
      {10, "Error: Invalid tag found"},
      {11, "Error: No elements found"},
      {12, "Error: File not found"},
      {13, "Error: First Tag not found"},
      {14, "Error: Unknown character entity"},
      {15, "Error: unable to convert between UNICODE and MultiByte chars"},
      {16, "Error: unable to open file for writing"},
      {17, "Error: cannot write into file"},
      {18, "Warning: Base64-string length is not a multiple of 4"},
      {19, "Error: Base64-string contains an illegal character"},
      {20, "Warning: Base64-string is truncated"},
      {21, "Error: Base64 decode output buffer is too small"},
      {22, "Error: Nesting too deep"},
      {23, "Error: Document too large"},
      {24, "Error: cannot read from file"},
      {25, "Unknown"},
      {-1, "Unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(XmlErrorText(c.code), c.text) << c.code;
    // The overload for the enum must give the same text as the one for the plain number, also for
    // values that have no enumerator.
    EXPECT_STREQ(XmlErrorText(static_cast<XmlError>(c.code)), c.text) << c.code;
  }
}

TYPED_TEST(XmlBoth, AttributeWithoutValueIsStoredWithNone) {
  XmlResults r;
  auto a = Parse<TypeParam>("<a b c=1/>", &r);
  ASSERT_EQ(r.error, XmlError::None);
  EXPECT_EQ(a.Name(), T<TypeParam>("a"));
  ASSERT_EQ(a.AttributeCount(), 2);
  EXPECT_EQ(a.AttributeAt(0)->name, T<TypeParam>("b"));
  EXPECT_FALSE(a.AttributeAt(0)->value.has_value());
  // A null answer therefore does not prove that the attribute is missing; AttributeAt tells an
  // attribute without a value from an absent one.
  EXPECT_EQ(a.AttributeValue(T<TypeParam>("b")), nullptr);
  // The lookup ignores case: "C" finds the attribute written as c.
  EXPECT_EQ(*a.AttributeValue(T<TypeParam>("C")), T<TypeParam>("1"));
}

TYPED_TEST(XmlBoth, AttributeValueForms) {
  // Only the kind of quote that opened a value closes it, so the apostrophe in y is plain text.
  // The bare z ends at the blank, and w has its references decoded while parsing.
  auto a = Parse<TypeParam>(R"(<a x='1 2' y="it's" z=bare w="&lt;&#x263A;" v="unterminated>text</a>)");
  EXPECT_EQ(*a.AttributeValue(T<TypeParam>("x")), T<TypeParam>("1 2"));
  EXPECT_EQ(*a.AttributeValue(T<TypeParam>("y")), T<TypeParam>("it's"));
  EXPECT_EQ(*a.AttributeValue(T<TypeParam>("z")), T<TypeParam>("bare"));
  EXPECT_EQ(*a.AttributeValue(T<TypeParam>("w")), T<TypeParam>("<\u263A"));
  // A quote without its partner before the end of the tag is plain text that begins with the quote.
  EXPECT_EQ(*a.AttributeValue(T<TypeParam>("v")), T<TypeParam>("\"unterminated"));
  EXPECT_EQ(*a.TextAt(0), T<TypeParam>("text"));
}

TYPED_TEST(XmlBoth, ClearSectionsStayVerbatimAndAreWrittenBack) {
  const std::string source = "<a><!-- c <b> --><![CDATA[<x>&amp;]]><PRE> p\n q </PRE><Script>if (a<b) x();</Script></a>";
  auto a = Parse<TypeParam>(source);
  ASSERT_EQ(a.ClearCount(), 4);
  // The markup inside the sections, such as <b> and <x>, must not turn into elements.
  EXPECT_EQ(a.ChildCount(), 0);
  EXPECT_EQ(a.ClearAt(0)->value, T<TypeParam>(" c <b> "));
  EXPECT_EQ(a.ClearAt(0)->opening, T<TypeParam>("<!--"));
  // The &amp; stays as five characters: references are decoded in text and attribute values but
  // not in clear sections.
  EXPECT_EQ(a.ClearAt(1)->value, T<TypeParam>("<x>&amp;"));
  EXPECT_EQ(a.ClearAt(2)->value, T<TypeParam>(" p\n q "));
  // The closing marker keeps the spelling of the source. A marker normalised to one case would
  // break the exact comparison below.
  EXPECT_EQ(a.ClearAt(3)->closing, T<TypeParam>("</Script>"));
  EXPECT_EQ(U8(a.CreateStringAlloc()), source);
}

TYPED_TEST(XmlBoth, DoctypeWithSubsetEndsAtBracketAndALaterOneAtAngle) {
  // The ">" that ends the ENTITY line must not end the section; with a "[" present it runs on to
  // "]>".
  auto first = Parse<TypeParam>("<r><!DOCTYPE r [ <!ENTITY e \"v\"> ]><x/></r>");
  ASSERT_EQ(first.ClearCount(), 1);
  EXPECT_EQ(first.ClearAt(0)->value, T<TypeParam>(" r [ <!ENTITY e \"v\"> "));
  EXPECT_EQ(first.ClearAt(0)->closing, T<TypeParam>("]>"));
  // The <x/> behind the section is still parsed, so the section did not swallow what follows it.
  EXPECT_EQ(first.ChildCount(), 1);
  // Without a "[" the first ">" closes the section. A search for "]>" here would run past <x/> and
  // find nothing.
  auto second = Parse<TypeParam>("<r><!DOCTYPE r><x/></r>");
  ASSERT_EQ(second.ClearCount(), 1);
  EXPECT_EQ(second.ClearAt(0)->value, T<TypeParam>(" r"));
  EXPECT_EQ(second.ClearAt(0)->closing, T<TypeParam>(">"));
  EXPECT_EQ(second.ChildCount(), 1);
}

TYPED_TEST(XmlBoth, EntitiesAndCharacterReferencesDecode) {
  // Entity names match in any case, decimal and hexadecimal forms of one character agree (8364 is
  // 0x20AC, 128512 is 0x1F600), and leading zeros do no harm.
  const struct {
    const char* source;
    const char* text;  // UTF-8
  } cases[] = {
      {"<a>&#65;&#x41;&AMP;</a>", "AA&"},
      {"<a>&lt;&GT;&quot;&apos;&Amp;</a>", "<>\"'&"},
      {"<a>&#233;&#xe9;&#xE9;</a>", "\u00e9\u00e9\u00e9"},
      {"<a>&#x20AC;&#8364;</a>", "\u20ac\u20ac"},
      {"<a>&#x1F600;&#128512;</a>", "\U0001F600\U0001F600"},
      {"<a>&#x10FFFF;</a>", "\U0010FFFF"},
      {"<a>&#00065;</a>", "A"},
  };
  for (const auto& c : cases) {
    XmlResults r;
    auto a = Parse<TypeParam>(c.source, &r);
    ASSERT_EQ(r.error, XmlError::None) << c.source;
    EXPECT_EQ(*a.TextAt(0), T<TypeParam>(c.text)) << c.source;
  }
  // Above U+FFFF the wide form needs a surrogate pair: 0x1F600 - 0x10000 = 0xF600, whose upper ten
  // bits 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
  EXPECT_EQ(XmlDecodeEntities(std::u16string_view(u"&#x1F600;")).value(), std::u16string(u"\xD83D\xDE00"));
}

TYPED_TEST(XmlBoth, BadReferencesAreRefusedAtTheirAmpersand) {
  // Refused are unknown names, zero, surrogates, values above 0x10FFFF (1114112 is 0x110000),
  // missing digits or semicolons, and a capital X. The two very long numbers guard against
  // overflow: 0x10000000041 cut to 32 bits would be 0x41 and pass as "A". In "ok &amp; &bad" the
  // good reference is passed over and the offset is 9, that of the second ampersand.
  const struct {
    const char* text;
    size_t offset;
  } cases[] = {
      {"&foo;", 0}, {"ab&#0;", 2}, {"&#x0;", 0}, {"&#xD800;", 0}, {"&#xDFFF;", 0}, {"&#x110000;", 0},
      {"&#1114112;", 0}, {"&#;", 0}, {"&#x;", 0}, {"x&#65", 1}, {"&#65a;", 0}, {"&#X41;", 0}, {"&", 0},
      {"&amp", 0}, {"&#99999999999999999999999999;", 0}, {"&#x10000000041;", 0}, {"ok &amp; &bad", 9},
  };
  for (const auto& c : cases) {
    // No text in the table is this long, so an offset that was never written shows up as a
    // mismatch.
    size_t offset = 999;
    EXPECT_FALSE(XmlDecodeEntities(std::basic_string_view<TypeParam>(T<TypeParam>(c.text)), &offset)) << c.text;
    EXPECT_EQ(offset, c.offset) << c.text;
  }
}

TYPED_TEST(XmlBoth, UnclosedElementGivesWarningAndKeepsTree) {
  XmlResults r;
  auto a = Parse<TypeParam>("<a><b></a>", &r);
  EXPECT_EQ(r.error, XmlError::MissingEndTag);
  EXPECT_EQ(r.line, 1);
  // Column 7 is where "</a>" starts: "<a>" fills columns 1 to 3 and "<b>" columns 4 to 6. The gap
  // is reported at the end tag that revealed it, not at the open <b>.
  EXPECT_EQ(r.column, 7);
  // Despite the reported code the tree is usable, with b kept as a child of a, so callers cannot
  // take a code other than None to mean that no tree came back.
  ASSERT_FALSE(a.IsEmpty());
  EXPECT_EQ(a.Name(), T<TypeParam>("a"));
  EXPECT_EQ(a.ChildAt(0).Name(), T<TypeParam>("b"));

  // With no element open there is nothing to attach the end tag to, and the result is the empty
  // node. The same results object is used again, so this call has to overwrite the earlier code.
  auto top = Parse<TypeParam>("</a>", &r);
  EXPECT_EQ(r.error, XmlError::UnmatchedEndTag);
  EXPECT_TRUE(top.IsEmpty());
}

TYPED_TEST(XmlBoth, RequiredRootIsFoundUnderTheDeclaration) {
  const std::string file = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- c -->\n<PlayList Duration=\"5\"><x/></PlayList>";
  // The spelling differs from the file's "PlayList" on purpose: the root is matched without regard
  // to case, and Name() still returns what the file says.
  const std::basic_string<TypeParam> root = T<TypeParam>("Playlist");
  XmlResults r;
  auto p = XmlParseString(std::basic_string_view<TypeParam>(T<TypeParam>(file)), &r, root.c_str());
  ASSERT_EQ(r.error, XmlError::None);
  EXPECT_EQ(p.Name(), T<TypeParam>("PlayList"));
  EXPECT_EQ(*p.AttributeValue(T<TypeParam>("duration")), T<TypeParam>("5"));
  EXPECT_TRUE(p.Parent().IsEmpty());  // the declaration above it went with the parse

  // Without a required root the declaration itself is the result, and the elements after it hang
  // below it.
  auto decl = Parse<TypeParam>(file);
  EXPECT_TRUE(decl.IsDeclaration());
  EXPECT_EQ(decl.Name(), T<TypeParam>("xml"));
  ASSERT_EQ(decl.AttributeCount(), 2);  // the final "?" is no attribute
  EXPECT_EQ(*decl.AttributeValue(T<TypeParam>("version")), T<TypeParam>("1.0"));
  // PlayList is the one child; the comment before it counts as a clear section.
  EXPECT_EQ(decl.ChildCount(), 1);

  // When the root is not found there is no place in the text to point at, so line and column are 0
  // instead of the usual values starting at 1.
  auto missing = XmlParseString(std::basic_string_view<TypeParam>(T<TypeParam>("<a><b/></a>")), &r, root.c_str());
  EXPECT_TRUE(missing.IsEmpty());
  EXPECT_EQ(r.error, XmlError::FirstTagNotFound);
  EXPECT_EQ(r.line, 0);
  EXPECT_EQ(r.column, 0);
}

TEST(XmlDefaults, EachBuildRequiresItsOwnRoot) {
  XmlResults r;
  // With no root argument the narrow build looks for "playlist" and the wide build for "content".
  EXPECT_EQ(XmlParseString("<playlist/>", &r).Name(), "playlist");
  EXPECT_TRUE(XmlParseString("<content/>", &r).IsEmpty());
  EXPECT_EQ(r.error, XmlError::FirstTagNotFound);
  // The default root is also matched in any case and is found below a declaration.
  EXPECT_EQ(XmlParseString(u"<?xml?><CONTENT><file/></CONTENT>", &r).Name(), u"CONTENT");
  EXPECT_EQ(r.error, XmlError::None);
  // A NUL ends the text.
  EXPECT_EQ(XmlParseString(std::string_view("<a/>\0<b", 8), &r, nullptr).Name(), "a");
  // The explicit length of 8 carries "<b" past the NUL into the call. A view made from the bare
  // literal would stop at the NUL and the case would test nothing.
  EXPECT_EQ(r.error, XmlError::None);
}

TYPED_TEST(XmlBoth, WriterFormats) {
  using Node = BasicXmlNode<TypeParam>;
  Node a = Node::Create(T<TypeParam>("a"));
  a.AddText(T<TypeParam>("x"));
  // The argument is the starting depth: each piece goes on its own line, indented by one tab per
  // level. Without an argument nothing is added between the pieces.
  EXPECT_EQ(U8(a.CreateStringAlloc(0)), "<a>\n\tx\n</a>\n");
  EXPECT_EQ(U8(a.CreateStringAlloc()), "<a>x</a>");

  Node e = Node::Create(T<TypeParam>("e"));
  // An element without content is closed in its own tag.
  EXPECT_EQ(U8(e.CreateStringAlloc()), "<e/>");
  e.AddAttribute(T<TypeParam>("a"), T<TypeParam>("1"));
  EXPECT_EQ(U8(e.CreateStringAlloc()), "<e a=\"1\"/>");
  // An attribute without a value is written as its bare name, with neither "=" nor quotes.
  e.AddAttribute(T<TypeParam>("flag"), std::nullopt);
  // The writer leaves out an attribute with an empty name, since it could not be read back; the
  // expected output goes straight from flag to q.
  e.AddAttribute(T<TypeParam>(""), T<TypeParam>("skipped"));
  e.AddAttribute(T<TypeParam>("q"), T<TypeParam>("<&\"'>"));
  EXPECT_EQ(U8(e.CreateStringAlloc()), "<e a=\"1\" flag q=\"&lt;&amp;&quot;&apos;&gt;\"/>");

  // The third argument makes the node a declaration. It is written with "<?" and "?>", and its
  // children follow it at the same depth instead of one level deeper.
  Node d = Node::Create(T<TypeParam>("xml"), {}, true);
  d.AddAttribute(T<TypeParam>("version"), T<TypeParam>("1.0"));
  Node r = d.AddChild(T<TypeParam>("r"));
  // AddClear without markers writes a CDATA section; the next call passes its own pair. Those
  // marker strings are temporaries that end with their statement, so the checks below hold only if
  // the node keeps text of its own.
  r.AddChild(T<TypeParam>("c")).AddClear(T<TypeParam>("v"));
  r.AddChild(T<TypeParam>("c2")).AddClear(T<TypeParam>(" n "), T<TypeParam>("<!--").c_str(),
                                            T<TypeParam>("-->").c_str());
  // A starting depth of 1 puts one extra tab before every line, the declaration included.
  EXPECT_EQ(U8(d.CreateStringAlloc(1)),
            "\t<?xml version=\"1.0\"?>\n\t<r>\n\t\t<c>\n\t\t\t<![CDATA[v]]>\n\t\t</c>\n\t\t<c2>\n\t\t\t<!-- n -->\n\t\t</c2>\n\t</r>\n");
  EXPECT_EQ(U8(d.CreateStringAlloc()), "<?xml version=\"1.0\"?><r><c><![CDATA[v]]></c><c2><!-- n --></c2></r>");

  // Measuring and writing into a buffer agree; the buffer gets a terminator.
  const size_t length = d.CreateString(nullptr);
  // The returned length leaves out the terminator, so the buffer needs one unit more. The "#"
  // filling makes a terminator that was not written visible.
  std::basic_string<TypeParam> buffer(length + 1, TypeParam('#'));
  EXPECT_EQ(d.CreateString(buffer.data()), length);
  EXPECT_EQ(buffer[length], TypeParam(0));
  // The empty node has no text to write, not even a line break.
  EXPECT_EQ(Node().CreateString(nullptr), 0u);
}

TYPED_TEST(XmlBoth, RoundTripsOfABuiltDocument) {
  using Node = BasicXmlNode<TypeParam>;
  Node top = Node::Create(T<TypeParam>("root"));
  // This value needs every kind of care at once: a multi-byte letter, a character that takes a
  // surrogate pair in the wide build, quotes inside a quoted value, and markup characters.
  top.AddAttribute(T<TypeParam>("name"), T<TypeParam>("caf\u00e9 \"\U0001F600\" & <co>"));
  top.AddAttribute(T<TypeParam>("bare"), std::nullopt);
  top.AddText(T<TypeParam>("before & after"));
  Node item = top.AddChild(T<TypeParam>("Item"));
  item.AddAttribute(T<TypeParam>("key"), T<TypeParam>("k"));
  item.AddText(T<TypeParam>("\u20ac 5 > 4 'q'"));
  item.AddClear(T<TypeParam>("raw <data> & stuff"));
  top.AddChild(T<TypeParam>("empty"));
  Node deep = top;
  // Assigning to deep moves this handle one level down on each pass; top still refers to the root,
  // so the loop builds a chain of 20 nested elements below it.
  for (int i = 0; i < 20; ++i) deep = deep.AddChild(T<TypeParam>("d"));
  deep.AddText(T<TypeParam>("leaf"));
  // This text comes after the children, so a writer that put all texts first would fail the
  // comparison of both strings.
  top.AddText(T<TypeParam>("tail"));

  for (uint32_t depth : {Node::kUnformatted, 0u, 3u}) {
    const auto written = top.CreateStringAlloc(depth);
    XmlResults r;
    Node again = XmlParseString(std::basic_string_view<TypeParam>(written), &r, static_cast<const TypeParam*>(nullptr));
    ASSERT_EQ(r.error, XmlError::None) << U8(written);
    // Writing the parsed tree at the same depth must give the same text, so repeated loading and
    // saving does not change a document.
    EXPECT_EQ(again.CreateStringAlloc(depth), written);
    // The tabs and line breaks added at depths 0 and 3 must not end up in the texts. This relies
    // on trimWhiteSpace being on, which the fixture leaves at its default.
    EXPECT_EQ(again.CreateStringAlloc(), top.CreateStringAlloc());
    EXPECT_EQ(*again.AttributeValue(T<TypeParam>("name")), T<TypeParam>("caf\u00e9 \"\U0001F600\" & <co>"));
    // Index 0 is Item although a text was added before it: texts and children are numbered
    // separately.
    EXPECT_EQ(*again.ChildAt(0).TextAt(0), T<TypeParam>("\u20ac 5 > 4 'q'"));
  }
}

TYPED_TEST(XmlBoth, RoundTripsOfAParsedDocument) {
  // The source has no white space between tags, uses double quotes and closes empty elements in
  // their own tag, just as the unformatted writer does; otherwise the exact comparison could not
  // hold.
  const std::string source =
      "<?xml version=\"1.0\"?><list a=\"1\"><!-- head --><e k=\"v\">t&amp;x<s/>u</e><e/><![CDATA[c]]></list>";
  XmlResults r;
  auto doc = Parse<TypeParam>(source, &r);
  ASSERT_EQ(r.error, XmlError::None);
  EXPECT_EQ(U8(doc.CreateStringAlloc()), source);
  const auto formatted = doc.CreateStringAlloc(0);
  // The detour through the formatted text must lead back to the same source, including the order
  // of the text pieces t&x and u around <s/>.
  auto again = XmlParseString(std::basic_string_view<TypeParam>(formatted), &r, static_cast<const TypeParam*>(nullptr));
  ASSERT_EQ(r.error, XmlError::None);
  EXPECT_EQ(U8(again.CreateStringAlloc()), source);
}

TYPED_TEST(XmlBoth, WhiteSpaceOptionOffKeepsTexts) {
  // The option has to be set before the parse whose result it should change; TearDown puts the old
  // value back.
  XmlProcessOptions<TypeParam>().trimWhiteSpace = false;
  auto a = Parse<TypeParam>("<a> x <b/>\n</a>");
  ASSERT_EQ(a.TextCount(), 2);
  EXPECT_EQ(*a.TextAt(0), T<TypeParam>(" x "));
  // With trimming off, the line break between <b/> and </a> is a text of its own. With trimming on
  // it disappears, and " x " shrinks to "x", which leaves one text.
  EXPECT_EQ(*a.TextAt(1), T<TypeParam>("\n"));
  XmlProcessOptions<TypeParam>().trimWhiteSpace = true;
  a = Parse<TypeParam>("<a> x <b/>\n</a>");
  ASSERT_EQ(a.TextCount(), 1);
  EXPECT_EQ(*a.TextAt(0), T<TypeParam>("x"));
}

TYPED_TEST(XmlBoth, NodeOperations) {
  using Node = BasicXmlNode<TypeParam>;
  auto N = [](const char* s) { return T<TypeParam>(s); };
  Node top = Node::Create(N("top"));
  Node b = top.AddChild(N("b"));
  top.AddText(N("t"));
  Node c = top.AddChild(N("Item"));
  // The last argument is the position among the children; without it a child goes to the end.
  Node a = top.AddChild(N("a"), false, 0);  // before b
  top.AddChild(N("item"));
  // The text keeps its place between b and Item although a child was later inserted in front of
  // both.
  EXPECT_EQ(U8(top.CreateStringAlloc()), "<top><a/><b/>t<Item/><item/></top>");
  EXPECT_EQ(top.ChildAt(0), a);
  EXPECT_EQ(top.CountChildren(N("ITEM")), 2);
  // Names are compared whole, so a mere beginning does not count.
  EXPECT_EQ(top.CountChildren(N("Ite")), 0);
  // Counting starts at 0, so 1 is the second match: the children are a, b, Item, item, and the
  // match is at index 3.
  EXPECT_EQ(top.NthChildByName(N("item"), 1), top.ChildAt(3));
  EXPECT_TRUE(top.NthChildByName(N("item"), 2).IsEmpty());
  // The iterator holds the child index at which the next search starts. From 0 the search finds
  // Item at index 2 and leaves 3; the next call finds item at 3, and the one after that finds
  // nothing.
  int32_t it = 0;
  EXPECT_EQ(top.ChildByName(N("item"), &it), c);
  EXPECT_EQ(it, 3);
  EXPECT_EQ(top.ChildByName(N("item"), &it), top.ChildAt(3));
  EXPECT_TRUE(top.ChildByName(N("item"), &it).IsEmpty());
  // An index outside the children, negative or too large, gives the empty node instead of failing.
  EXPECT_TRUE(top.ChildAt(-1).IsEmpty());
  EXPECT_TRUE(top.ChildAt(9).IsEmpty());
  EXPECT_EQ(b.Parent(), top);

  // Detaching renumbers the later children; the detached node lives on through its handle.
  b.Detach();
  EXPECT_EQ(U8(top.CreateStringAlloc()), "<top><a/>t<Item/><item/></top>");
  EXPECT_EQ(top.ChildAt(1), c);
  EXPECT_TRUE(b.Parent().IsEmpty());
  // The parent gave up its reference when b was detached, which leaves the one held by this
  // handle.
  EXPECT_EQ(b.ReferenceCount(), 1);
  EXPECT_EQ(c.ReferenceCount(), 2);  // this handle and the parent

  // Children held elsewhere survive the tree, detached.
  top.Release();
  // This handle was the last one to the root, so the tree goes with it; c falls from two
  // references to one and loses its parent.
  EXPECT_TRUE(top.IsEmpty());
  EXPECT_TRUE(c.Parent().IsEmpty());
  EXPECT_EQ(c.ReferenceCount(), 1);
  EXPECT_EQ(c.Name(), N("Item"));

  // A forced DeleteTree empties the subtree even for other handles.
  Node root = Node::Create(N("r"));
  Node kept = root.AddChild(N("k"));
  kept.AddChild(N("g")).AddText(N("x"));
  kept.AddAttribute(N("a"), N("1"));
  // This is a second handle to the same node, not a copy of the subtree.
  Node other = kept;
  kept.DeleteTree(true);
  EXPECT_TRUE(kept.IsEmpty());
  // The forced delete also takes the node out of its parent, so root and kept both drop their
  // references and other holds the last one.
  EXPECT_EQ(root.ChildCount(), 0);
  EXPECT_EQ(other.ChildCount(), 0);
  EXPECT_EQ(other.AttributeCount(), 0);
  EXPECT_EQ(other.ReferenceCount(), 1);

  // Lookups on the empty node.
  Node empty;
  EXPECT_EQ(empty.AttributeValue(N("a")), nullptr);
  EXPECT_EQ(empty.CountChildren(N("a")), 0);
  // Adding to the empty node does nothing and gives an empty result, so a chain of calls can run
  // on after a failed lookup.
  EXPECT_TRUE(empty.AddChild(N("x")).IsEmpty());
  EXPECT_EQ(empty.AddAttribute(N("a"), N("b")), nullptr);
  EXPECT_TRUE(empty.ChildByName(N("a")).IsEmpty());

  // Self-assignment and Assign keep the node.
  Node self = Node::Create(N("s"));
  // The handle holds the only reference, so an assignment that released the old node before taking
  // the new one would destroy it here.
  Node& alias = self;
  self = alias;
  EXPECT_EQ(self.Name(), N("s"));
  Node copy;
  copy.Assign(self);
  // Assign shares the node: self and copy each count once.
  EXPECT_EQ(self.ReferenceCount(), 2);
}

TEST(XmlRoots, ProfileAndContentRoots) {
  XmlNode profile = XmlNode::CreateProfileRoot();
  XmlNode item = profile.AddItemChild();
  item.AddAttributeCopy("key", std::string_view("k"));
  item.AddAttributeCopy("value", std::string_view("v"));
  EXPECT_EQ(profile.CreateStringAlloc(0), "<Profile>\n\t<Item key=\"k\" value=\"v\"/>\n</Profile>\n");

  XmlNodeW content = XmlNodeW::CreateContentRoot();
  // AddChildCopy returns the new child, so each call in the chain goes one level deeper.
  content.AddChildCopy(u"file").AddChildCopy(u"name").AddTextCopy(u"a.dll");
  EXPECT_EQ(content.CreateStringAlloc(), u"<content><file><name>a.dll</name></file></content>");
  EXPECT_TRUE(XmlEmptyNode.IsEmpty());
  EXPECT_TRUE(XmlEmptyNodeW.IsEmpty());
}

TEST(XmlTextRoutines, EncodeAndMeasure) {
  EXPECT_EQ(XmlEncodeEntities("a<b>&\"c'\xc3\xa9"), "a&lt;b&gt;&amp;&quot;c&apos;\xc3\xa9");
  // The length counts units of the encoded text, and the two bytes of the accented letter pass
  // through unchanged and count as two.
  EXPECT_EQ(XmlEncodedLength("a<b>&\"c'\xc3\xa9"), std::string("a&lt;b&gt;&amp;&quot;c&apos;\xc3\xa9").size());
  EXPECT_EQ(XmlEncodeEntities(u"<\u20ac>"), u"&lt;\u20ac&gt;");
  // A count of 0 means the whole text; other counts are in units of the build's encoding.
  EXPECT_EQ(XmlDuplicateText(0, "abc"), "abc");
  EXPECT_EQ(XmlDuplicateText(2, u"abc"), u"ab");
}

TEST(XmlTextRoutines, TagNameMatches) {
  // The text must go on with a character that ends a name, or end itself. Without that check "abc"
  // would match the tag "abcd".
  const struct {
    const char* name;
    const char* text;
    bool match;
  } cases[] = {
      {"abc", "ABC>", true},  {"abc", "abc/>", true}, {"abc", "abc d", true},  {"abc", "abc=", true},
      {"abc", "abc\t", true}, {"abc", "abc\n", true}, {"abc", "abc\r", true},  {"abc", "abc<", true},
      {"abc", "abc", true},   {"abc", "abcd>", false}, {"abc", "ab>", false}, {"abc", "xbc>", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(XmlTagNameMatches(c.name, c.text), c.match) << c.name << " " << c.text;
    EXPECT_EQ(XmlTagNameMatches(T<char16_t>(c.name), T<char16_t>(c.text)), c.match) << c.text;
  }
}

TEST(XmlTextRoutines, LineAndColumnCountCharacters) {
  // The second line starts at byte 3, and its characters take 2, 3, 4 and 1 bytes. Byte 12 is thus
  // the fourth character, x, in column 4. A position past the end, such as 99, is treated as the
  // end of the text.
  const std::string text = "ab\n\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80x\n";
  const struct {
    size_t position;
    int32_t line, column;
  } cases[] = {{0, 1, 1}, {2, 1, 3}, {3, 2, 1}, {5, 2, 2}, {8, 2, 3}, {12, 2, 4}, {13, 2, 5}, {14, 3, 1}, {99, 3, 1}};
  for (const auto& c : cases) {
    const XmlPosition p = XmlLineColumn(text, c.position);
    EXPECT_EQ(p.line, c.line) << c.position;
    EXPECT_EQ(p.column, c.column) << c.position;
  }
  const std::u16string wide = T<char16_t>(text);  // é € 😀 are 1, 1 and 2 units
  // The emoji fills units 5 and 6 but is one column, so x at unit 7 is in column 4.
  EXPECT_EQ(XmlLineColumn(wide, 7).column, 4);
  EXPECT_EQ(XmlLineColumn(wide, 8).column, 5);
  // With the UTF-8 option off every byte is a column.
  XmlOptions saved = XmlProcessOptions<char>();
  XmlProcessOptions<char>().utf8 = false;
  // Counted in bytes, position 13 lies ten bytes after the line start at 3, which makes column 11.
  EXPECT_EQ(XmlLineColumn(text, 13).column, 11);
  // This test has no fixture to restore the options, so it does so itself.
  XmlProcessOptions<char>() = saved;
}

TEST(XmlTextRoutines, GuessUtf8) {
  // Thirty plain characters lift a sample over the minimum length, so that the bytes added to it
  // decide the answer.
  const std::string pad(30, 'x');
  const struct {
    std::string bytes;
    bool utf8;
  } cases[] = {
      {"<?xml?>", false},                                                        // fewer than 25 bytes
      {"\xEF\xBB\xBF" + pad, true},                                              // byte-order mark
      {pad + "\xc3\xa9", true},                                                  // good sequence
      {pad + "\xc3(", false},                                                    // bad continuation
      {pad + "\xe2\x82", true},                                                  // cut at the end of the bytes
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", true},
      {"<?xml version=\"1.0\" encoding = 'utf8' ?>", true},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", false},
      {"<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\xe9</a>", false},  // \xe9 then '<': bad sequence
      {std::string("<\0a\0b\0c\0d\0e\0f\0g\0h\0i\0j\0k\0l\0m\0>\0", 30), false},  // UTF-16
      {pad + "encoding", true},
  };
  for (const auto& c : cases) EXPECT_EQ(XmlGuessUtf8(c.bytes.data(), c.bytes.size()), c.utf8) << c.bytes;
  // The contrary encoding name starts after the bytes that are examined, so it has no effect and
  // the blanks pass as UTF-8.
  const std::string late = std::string(200, ' ') + "encoding=\"latin1\"";  // only 200 bytes are looked at
  EXPECT_TRUE(XmlGuessUtf8(late.data(), late.size()));
}

TEST(XmlTextRoutines, Utf16Test) {
  // Samples with zero bytes are built with an explicit length, as a plain literal would end at the
  // first zero. Without a byte-order mark, the side on which the zeros fall gives the byte order.
  const struct {
    std::string bytes;
    bool utf16, bigEndian;
  } cases[] = {
      {"\xFF\xFE", true, false},
      {"\xFE\xFF", true, true},
      {std::string("<\0a\0/\0>\0", 8), true, false},
      {std::string("\0<\0a\0/\0>", 8), true, true},
      {std::string("<\0\x42\x30/\0>\0", 8), true, false},  // mostly ASCII with one kana
      {"<a/>", false, false},
      {"\xEF\xBB\xBF<\0", false, false},
      {"<", false, false},
      {std::string("\0\0\0\0", 4), false, false},
  };
  for (const auto& c : cases) {
    bool big = false;
    EXPECT_EQ(XmlLooksLikeUtf16(c.bytes.data(), c.bytes.size(), &big), c.utf16) << testing::PrintToString(c.bytes);
    // A sample that is not UTF-16 must also leave the flag false.
    EXPECT_EQ(big, c.bigEndian) << testing::PrintToString(c.bytes);
  }
}

TEST(XmlTextRoutines, StrictConversions) {
  EXPECT_EQ(XmlWideToMultiByte(u"\u00e9\U0001F600").value(), "\xc3\xa9\xf0\x9f\x98\x80");
  // Half a surrogate pair, high or low, has no UTF-8 form and fails the whole conversion.
  EXPECT_FALSE(XmlWideToMultiByte(std::u16string(1, char16_t(0xD800))));
  EXPECT_FALSE(XmlWideToMultiByte(std::u16string(1, char16_t(0xDC00))));
  EXPECT_EQ(XmlMultiByteToWide("\xc3\xa9\xf0\x9f\x98\x80").value(), u"\u00e9\U0001F600");
  // In order: a cut sequence, overlong forms of two and three bytes, an encoded surrogate, a value
  // above U+10FFFF, a byte that never occurs in UTF-8, and a continuation byte without a lead.
  for (const char* bad : {"\xc3", "\xc0\x80", "\xe0\x80\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xff", "\x80"}) {
    EXPECT_FALSE(XmlMultiByteToWide(bad)) << testing::PrintToString(std::string(bad));
  }
}

}  // namespace
