// The Windows toast's document and the identity checks, built without Windows or Qt: this file
// runs on Linux and, cross compiled, under Wine.
#include <gtest/gtest.h>

#include <string>

#include "toast_content.h"

namespace vantor::toasts {
namespace {

// Compares the whole document as one string, so a changed attribute order or added whitespace
// fails here too.
TEST(ToastXml, TwoLinesTheDefaultSoundAndNothingElse) {
  EXPECT_EQ(toastXml("طلب علاج جديد", "وصل طلب علاج جديد ضمن نطاق محافظتك."),
            "<toast><visual><binding template=\"ToastGeneric\">"
            "<text>طلب علاج جديد</text><text>وصل طلب علاج جديد ضمن نطاق محافظتك.</text>"
            "</binding></visual>"
            "<audio src=\"ms-winsoundevent:Notification.Default\" loop=\"false\" silent=\"false\"/></toast>");
}

// Each case is checked twice: through escapeXmlText alone, then in both text elements of a full
// toast. Characters XML 1.0 does not allow vanish, while bytes that are not valid UTF-8 each
// become U+FFFD: the cut sequence E2 82 gives two of them, the encoded surrogate ED A0 80 three.
// An ampersand is escaped even where it already begins an entity, so &amp; turns into &amp;amp;
// and is shown as typed.
TEST(ToastXml, TextsStayPlainText) {
  struct Case {
    const char* name;
    std::string text;
    // Some literals here and in the text are split before "b", which would otherwise be read as
    // another hex digit of the escape.
    std::string escaped;
  } cases[] = {
      {"markup", "<text>a</text>", "&lt;text&gt;a&lt;/text&gt;"},
      {"ampersand and entities", "a & b &amp; &#x3C;", "a &amp; b &amp;amp; &amp;#x3C;"},
      {"quotes", "\"double\" 'single'", "&quot;double&quot; &apos;single&apos;"},
      {"a closing section", "]]> <![CDATA[", "]]&gt; &lt;![CDATA["},
      {"line breaks and tabs stay", "a\tb\nc\r", "a\tb\nc\r"},
      {"control characters go", std::string("a\x01\x08\x0B\x0C\x1F", 6) + std::string(1, '\0') + "b", "ab"},
      {"non-characters go",
       "a\xEF\xBF\xBE\xEF\xBF\xBF"
       "b",
       "ab"},
      {"Arabic and beyond the basic plane", "٠٧٧٠ 😀", "٠٧٧٠ 😀"},
      {"a stray byte",
       "a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"an overlong slash", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"an encoded surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a cut sequence at the end", "a\xE2\x82", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(escapeXmlText(c.text), c.escaped);
    const std::string xml = toastXml(c.text, c.text);
    EXPECT_NE(xml.find("<text>" + c.escaped + "</text><text>" + c.escaped + "</text>"), std::string::npos)
        << xml;
  }
}

TEST(ToastIdentity, ApplicationUserModelIds) {
  EXPECT_TRUE(isAppUserModelId("com.vantor.pharmacist"));
  EXPECT_TRUE(isAppUserModelId("Vantor_Health-Pharmacist.1"));
  // 128 characters is the longest identifier accepted; the list below starts with the empty one
  // and one of 129.
  EXPECT_TRUE(isAppUserModelId(std::string(128, 'a')));
  // Blanks, both kinds of slash and letters outside ASCII are refused; a backslash would split the
  // registry key built from the identifier.
  for (const std::string& id :
       {std::string(), std::string(129, 'a'), std::string("com vantor"), std::string("com\\vantor"),
        std::string("com/vantor"), std::string("فانتور")}) {
    EXPECT_FALSE(isAppUserModelId(id)) << id;
  }
}

TEST(ToastIdentity, ActivatorGuids) {
  EXPECT_TRUE(isActivatorGuid("6f1f3c52-8f0e-4a7a-9f43-2f6a3e0b9c11"));
  // Only the bare lower-case form passes: 36 characters with hyphens between the groups. The
  // refused ones differ in case, braces, missing hyphens, length (35), one non-hex digit or a
  // wrong separator.
  for (const char* guid :
       {"6F1F3C52-8F0E-4A7A-9F43-2F6A3E0B9C11", "{6f1f3c52-8f0e-4a7a-9f43-2f6a3e0b9c11}",
        "6f1f3c528f0e4a7a9f432f6a3e0b9c11", "6f1f3c52-8f0e-4a7a-9f43-2f6a3e0b9c1",
        "6f1f3c52-8f0e-4a7a-9f43-2f6a3e0b9c1g", "6f1f3c52+8f0e-4a7a-9f43-2f6a3e0b9c11", ""}) {
    EXPECT_FALSE(isActivatorGuid(guid)) << guid;
  }
}

}  // namespace
}  // namespace vantor::toasts
