/*
 * Tables of cases drive the two conversions between UTF-16 names and WTF-8 bytes. Text and
 * unpaired surrogates must survive the round trip; malformed bytes are only decoded, since U+FFFD
 * cannot give them back.
 */
#include "survey/platform/wide_names.h"

#include <gtest/gtest.h>

namespace hueward {
namespace {

TEST(WideNames, TextBecomesItsUtf8AndLoneSurrogatesTheirThreeBytes) {
  struct Case {
    const char* why;
    std::u16string wide;
    std::string bytes;
  };
  // An unpaired surrogate takes the ordinary three-byte form: 0xD800 splits into 0xD, 0x20 and
  // 0x00, giving ED A0 80.
  const Case cases[] = {
      {"nothing", u"", ""},
      {"ASCII", u"a.gif", "a.gif"},
      {"two bytes", u"caf\u00e9.gif", "caf\xc3\xa9.gif"},
      {"three bytes", u"\u65e5\u672c.gif", "\xe6\x97\xa5\xe6\x9c\xac.gif"},
      {"a pair is one code point of four bytes", u"\U0001F600.gif", "\xf0\x9f\x98\x80.gif"},
      {"a lone high surrogate", std::u16string{0xD800, u'x'}, "\xed\xa0\x80x"},
      {"a lone low surrogate at the end", std::u16string{u'x', 0xDFFF}, "x\xed\xbf\xbf"},
      {"low before high pairs with nothing", std::u16string{0xDC00, 0xD800}, "\xed\xb0\x80\xed\xa0\x80"},
      {"a high surrogate before a pair", std::u16string{0xD800, 0xD83D, 0xDE00}, "\xed\xa0\x80\xf0\x9f\x98\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(Wtf8FromUtf16(c.wide), c.bytes);
    EXPECT_EQ(Utf16FromWtf8(c.bytes), c.wide) << "not the same name back";
  }
}

TEST(WideNames, BytesThatAreNoWtf8BecomeReplacementCharacters) {
  struct Case {
    const char* why;
    std::string bytes;
    std::u16string wide;
  };
  // Each rejected byte yields its own U+FFFD, so the cut-short E6 97 gives two. The first literal
  // is split because "b" would otherwise continue the hex escape.
  const Case cases[] = {
      {"a byte that starts nothing", "a\xff" "b", u"a\uFFFDb"},
      {"a sequence cut short", "a\xe6\x97", u"a\uFFFD\uFFFD"},
      {"an overlong slash", "\xc0\xaf", u"\uFFFD\uFFFD"},
      {"past the last code point", "\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(Utf16FromWtf8(c.bytes), c.wide);
  }
}

}  // namespace
}  // namespace hueward
