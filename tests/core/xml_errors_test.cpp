// Tests of XML parse errors: every code with its line and column in both builds, and hostile inputs (deep nesting,
// huge attribute counts, every truncation of a document, unterminated sections, bad references, random bytes).
#include "core/xml.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Feeds broken, oversized and random XML texts to the parser and checks the code, line and column
// left in an XmlResults. ParseNarrow and ParseWide give the same UTF-8 source to the char and
// char16_t builds with a null root name, so one table serves both and no particular root is
// demanded. ExpectCoherent ties tree, code and position together for the truncation and random
// tests, which list no exact results. Wide takes the value of an optional, so its input has to be
// valid UTF-8.
std::u16string Wide(std::string_view utf8) { return XmlMultiByteToWide(utf8).value(); }

XmlNode ParseNarrow(std::string_view text, XmlResults* r) { return XmlParseString(text, r, nullptr); }
XmlNodeW ParseWide(std::string_view utf8, XmlResults* r) { return XmlParseString(Wide(utf8), r, nullptr); }

struct ErrorCase {
  const char* source;
  XmlError error;
  int32_t line, column;
};

// Each producer of an error code with the position it reports.
const ErrorCase kErrorCases[] = {
    {"<a><b></a>", XmlError::MissingEndTag, 1, 7},                 // end tag naming another element
    {"<a>\n  <b>text", XmlError::MissingEndTag, 2, 10},            // end of text inside elements
    {"<a>\n<x>\xc3\xa9\xe2\x82\xac</a>", XmlError::MissingEndTag, 2, 6},  // multibyte characters are one column
    {"<a>< >", XmlError::MissingTagName, 1, 4},
    {"<a><?>", XmlError::MissingTagName, 1, 4},
    {"<a>\n\n  <", XmlError::MissingTagName, 3, 3},
    {"<a></>", XmlError::MissingEndTagName, 1, 4},
    {"<a></a", XmlError::MissingEndTagName, 1, 4},
    {"<a></a b>", XmlError::MissingEndTagName, 1, 4},
    {"</a>", XmlError::UnmatchedEndTag, 1, 1},
    {"<a></a>\n</b>", XmlError::UnmatchedEndTag, 2, 1},
    {"<a>\n <b></c></a>", XmlError::UnmatchedEndTag, 2, 5},        // passes up through a and b to the top
    {"<a><!-- never closed", XmlError::UnmatchedEndClearTag, 1, 4},
    {"<a>\n<![CDATA[x]]", XmlError::UnmatchedEndClearTag, 2, 1},
    {"<a><PRE>x</PR></a>", XmlError::UnmatchedEndClearTag, 1, 4},
    {"<a><Script>x", XmlError::UnmatchedEndClearTag, 1, 4},
    {"<!DOCTYPE a [ <!ENTITY x> <a/>", XmlError::UnmatchedEndClearTag, 1, 1},
    {"<!DOCTYPE a", XmlError::UnmatchedEndClearTag, 1, 1},
    {"<a b=>", XmlError::UnexpectedToken, 1, 6},
    {"<a \"v\"/>", XmlError::UnexpectedToken, 1, 4},
    {"<a b=c=d>", XmlError::UnexpectedToken, 1, 7},
    {"<a\n  b = <c/>", XmlError::UnexpectedToken, 2, 7},
    {"<a b", XmlError::UnexpectedToken, 1, 5},                     // end of text inside a start tag
    {"<a =1>", XmlError::UnexpectedToken, 1, 4},
    {"", XmlError::NoElements, 0, 0},
    {"<a>&foo;</a>", XmlError::UnknownCharacterEntity, 1, 4},
    {"<a>\n  x &#0; y</a>", XmlError::UnknownCharacterEntity, 2, 5},
    {"<a b=\"1&#xD800;\"/>", XmlError::UnknownCharacterEntity, 1, 8},
    {"<a b=&#x110000;/>", XmlError::UnknownCharacterEntity, 1, 6},
    {"<a>&#;</a>", XmlError::UnknownCharacterEntity, 1, 4},
    {"<a>&#x;</a>", XmlError::UnknownCharacterEntity, 1, 4},
    {"<a>&#65</a>", XmlError::UnknownCharacterEntity, 1, 4},
    {"<a>&amp</a>", XmlError::UnknownCharacterEntity, 1, 4},
    {"<a b='&'/>", XmlError::UnknownCharacterEntity, 1, 7},
};

TEST(XmlErrors, EveryCodeWithItsLineAndColumnInBothBuilds) {
  for (const ErrorCase& c : kErrorCases) {
    XmlResults narrow, wide;
    XmlNode n = ParseNarrow(c.source, &narrow);
    XmlNodeW w = ParseWide(c.source, &wide);
    for (const XmlResults* r : {&narrow, &wide}) {
      EXPECT_EQ(r->error, c.error) << c.source;
      EXPECT_EQ(r->line, c.line) << c.source;
      EXPECT_EQ(r->column, c.column) << c.source;
    }
    // A warning keeps the tree; every error gives the empty node.
    EXPECT_EQ(n.IsEmpty(), c.error != XmlError::MissingEndTag) << c.source;
    EXPECT_EQ(w.IsEmpty(), c.error != XmlError::MissingEndTag) << c.source;
  }
}

TEST(XmlErrors, RequiredRootMissingHasNoPosition) {
  XmlResults r;
  // The unclosed <b> alone would give MissingEndTag. Here the root name is left to its default,
  // the text has no such element, and that error replaces the warning.
  EXPECT_TRUE(XmlParseString("<a>\n<b></a>", &r).IsEmpty());  // even with a warning before
  EXPECT_EQ(r.error, XmlError::FirstTagNotFound);
  EXPECT_EQ(r.line, 0);
  EXPECT_EQ(r.column, 0);
}

TEST(XmlErrors, NestingDepthIsBounded) {
  // An empty close string leaves the elements open, so such a text must hit the depth limit before
  // the parser reaches its end, or another code would be reported.
  auto nested = [](int levels, const char* open, const char* close) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += open;
    for (int i = 0; i < levels; ++i) s += close;
    return s;
  };
  XmlResults r;
  XmlNode ok = ParseNarrow(nested(kXmlMaxDepth, "<a>", "</a>"), &r);
  EXPECT_EQ(r.error, XmlError::None);
  int depth = 0;
  // Each element has one child, so walking down the first children counts the levels; ChildAt(0)
  // of the innermost gives the empty node that ends the loop.
  for (XmlNode n = ok; !n.IsEmpty(); n = n.ChildAt(0)) ++depth;
  EXPECT_EQ(depth, kXmlMaxDepth);

  // The position is the "<" of the first tag beyond the limit. Tags of 3 characters fill columns 1
  // to 3 * kXmlMaxDepth, so the next starts one further. With "<a\n>" each tag moves on one line
  // and the next follows the ">" in column 1, hence line kXmlMaxDepth + 1, column 2. The last row
  // has 9 characters of tag and 10 of comment per level, 19 in all, and the comment adds no depth.
  const struct {
    std::string source;
    int32_t line, column;
  } cases[] = {
      {nested(kXmlMaxDepth + 1, "<a>", "</a>"), 1, kXmlMaxDepth * 3 + 1},
      {nested(100000, "<a>", ""), 1, kXmlMaxDepth * 3 + 1},
      {nested(100000, "<a\n>", ""), kXmlMaxDepth + 1, 2},
      {nested(100000, "<?x?>", ""), 1, kXmlMaxDepth * 5 + 1},
      {nested(100000, "<a b='1'><!-- c -->", ""), 1, kXmlMaxDepth * 19 + 1},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(ParseNarrow(c.source, &r).IsEmpty());
    EXPECT_EQ(r.error, XmlError::TooDeep);
    EXPECT_EQ(r.line, c.line);
    EXPECT_EQ(r.column, c.column);
    EXPECT_TRUE(XmlParseString(Wide(c.source), &r, nullptr).IsEmpty());
    EXPECT_EQ(r.error, XmlError::TooDeep);
    EXPECT_EQ(r.column, c.column);
  }
}

TEST(XmlErrors, HugeAttributeAndChildCounts) {
  constexpr int kCount = 100000;
  std::string source = "<a";
  for (int i = 0; i < kCount; ++i) source += " n" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  source += " last>";
  for (int i = 0; i < kCount; ++i) source += "<c/>";
  source += "</a>";
  XmlResults r;
  XmlNode a = ParseNarrow(source, &r);
  ASSERT_EQ(r.error, XmlError::None);
  EXPECT_EQ(a.AttributeCount(), kCount + 1);
  EXPECT_EQ(a.ChildCount(), kCount);
  EXPECT_EQ(*a.AttributeValue("n99999"), "99999");
  // The output can equal the source because the source is already in the writer's form: double
  // quotes, single blanks, "last" without a value and <c/> for an empty element.
  EXPECT_EQ(a.CreateStringAlloc(), source);
  XmlNodeW w = XmlParseString(Wide(source), &r, nullptr);
  ASSERT_EQ(r.error, XmlError::None);
  EXPECT_EQ(w.AttributeCount(), kCount + 1);
}

TEST(XmlErrors, TextsAboveTheSizeLimitAreRefused) {
  std::string big(kXmlMaxDocumentSize + 1, ' ');
  // Four characters replace four, so the size stays one above the limit; pop_back then leaves
  // exactly kXmlMaxDocumentSize, which is accepted.
  big.replace(0, 4, "<a/>");
  XmlResults r;
  EXPECT_TRUE(ParseNarrow(big, &r).IsEmpty());
  EXPECT_EQ(r.error, XmlError::TooLarge);
  EXPECT_EQ(r.line, 0);
  big.pop_back();
  EXPECT_FALSE(ParseNarrow(big, &r).IsEmpty());
  EXPECT_EQ(r.error, XmlError::None);
}

// Checks the invariants of any parse result: a tree exactly without error or with the warning, a position for
// every error that has one.
template <typename Node>
void ExpectCoherent(const Node& node, const XmlResults& r, const std::string& what) {
  const bool tree = r.error == XmlError::None || r.error == XmlError::MissingEndTag;
  EXPECT_EQ(!node.IsEmpty(), tree) << what;
  const bool positioned = r.error != XmlError::None && r.error != XmlError::NoElements &&
                          r.error != XmlError::FirstTagNotFound;
  // This works both ways: a result without a positioned error may not carry a line and column.
  // Callers reuse one XmlResults, so a position left over from an earlier parse would fail here.
  EXPECT_EQ(r.line >= 1 && r.column >= 1, positioned) << what << " error " << static_cast<int>(r.error);
  if (!tree) {
    EXPECT_NE(std::string(XmlErrorText(r.error)), "Unknown") << what;
  }
}

TEST(XmlErrors, EveryTruncationOfADocumentFailsCleanly) {
  const std::string doc =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<!DOCTYPE Playlist [ <!ENTITY e \"x\"> ]>\n"
      "<Playlist version='2' Loop=true Duration=\"12.5\">\n"
      "  <!-- scenes -->\n"
      "  <Declaration><Scenes><Scene id=\"s&amp;1\" url=\"caf\xc3\xa9.jex\"/></Scenes></Declaration>\n"
      "  <Tracks><Track id=1><TrackInfo start=\"0\" end=\"5\" sceneid=\"s&#38;1\"/></Track></Tracks>\n"
      "  <Note><![CDATA[<raw>]]> &#x1F600; &lt;ok&gt; <PRE>pre</PRE></Note>\n"
      "</Playlist>\n";
  XmlResults r;
  XmlNode full = XmlParseString(doc, &r);
  ASSERT_EQ(r.error, XmlError::None);
  ASSERT_EQ(full.Name(), "Playlist");
  EXPECT_EQ(*full.ChildByName("Declaration").ChildByName("Scenes").ChildByName("Scene").AttributeValue("id"), "s&1");

  // Converted once and then cut between code units, because a UTF-8 prefix can end inside the two
  // bytes of \xc3\xa9.
  const std::u16string wide = Wide(doc);
  for (size_t n = 0; n < doc.size(); ++n) {
    const std::string prefix = doc.substr(0, n);
    XmlNode node = ParseNarrow(prefix, &r);
    ExpectCoherent(node, r, "narrow prefix " + std::to_string(n));
    // This parse asks for the default root and overwrites r, so the check for XmlError::None below
    // judges this result. The prefix of size() - 1 bytes lacks just the final newline and so
    // succeeds.
    node = XmlParseString(prefix, &r);
    ExpectCoherent(node, r, "narrow prefix with root " + std::to_string(n));
    // Only the last prefix holds the whole root element.
    EXPECT_EQ(r.error == XmlError::None, n + 1 == doc.size()) << "prefix " << n;
  }
  for (size_t n = 0; n < wide.size(); ++n) {
    XmlNodeW node = XmlParseString(wide.substr(0, n), &r, nullptr);
    ExpectCoherent(node, r, "wide prefix " + std::to_string(n));
  }
}

TEST(XmlErrors, RandomMarkupNeverCrashes) {
  static const char* const kPieces[] = {"<", ">", "</", "/>", "<?", "?>", "=", "\"", "'", " ", "\n", "a", "b",
                                        "&", "&amp;", "&#", "x41;", ";", "<!--", "-->", "<![CDATA[", "]]>",
                                        "<!DOCTYPE", "[", "]>", "<PRE>", "</PRE>", "\xc3\xa9", "\xe2", "\xff"};
  // The fixed seed gives the same texts on each run, so a failing round can be repeated.
  uint32_t seed = 12345;
  auto next = [&seed] {
    // Unsigned arithmetic wraps modulo 2^32. The low bits of such a generator have short periods,
    // so the lowest 8 are dropped.
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string s;
    const uint32_t length = next() % 60;
    for (uint32_t i = 0; i < length; ++i) s += kPieces[next() % std::size(kPieces)];
    XmlResults r;
    XmlNode node = ParseNarrow(s, &r);
    ExpectCoherent(node, r, s);
    if (!node.IsEmpty()) node.CreateStringAlloc(0);
    // A text with the piece \xe2 or \xff is not valid UTF-8, as no piece starts with a
    // continuation byte that could complete \xe2. Without a converted value the wide build sits
    // out the round, while the narrow one has already parsed the raw bytes.
    if (std::optional<std::u16string> w = XmlMultiByteToWide(s)) {
      XmlNodeW wn = XmlParseString(*w, &r, nullptr);
      ExpectCoherent(wn, r, s);
    }
  }
}

}  // namespace
