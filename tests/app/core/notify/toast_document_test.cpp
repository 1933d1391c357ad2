// The toast's document read back by an XML parser: whatever the texts hold, the document stays
// well formed and carries them unchanged.
#include <gtest/gtest.h>

#include <QXmlStreamReader>

#include "core/notify/windows/toast_content.h"
#include "vantor/build_settings.h"

namespace vantor::toasts {
namespace {

// What readToast found in one document; a field stays empty when its element or attribute does not
// occur.
struct Read {
  QStringList path;  // the elements in document order
  QStringList texts;
  QString bindingTemplate;
  QString audioSource, audioLoop, audioSilent;
};

// Walks the start elements and collects what the tests compare. A parse error also ends the loop,
// so malformed input fails the expectation below and still returns what was read up to there.
Read readToast(const std::string& xml) {
  Read read;
  QXmlStreamReader reader(QByteArray::fromStdString(xml));
  while (!reader.atEnd()) {
    reader.readNext();
    if (!reader.isStartElement()) continue;
    read.path << reader.name().toString();
    const QXmlStreamAttributes attributes = reader.attributes();
    if (reader.name() == u"binding")
      read.bindingTemplate = attributes.value(QLatin1String("template")).toString();
    if (reader.name() == u"audio") {
      read.audioSource = attributes.value(QLatin1String("src")).toString();
      read.audioLoop = attributes.value(QLatin1String("loop")).toString();
      read.audioSilent = attributes.value(QLatin1String("silent")).toString();
    }
    // This comes last because readElementText moves the reader on to the closing tag. It also
    // raises an error on a child element, so markup that escaped from a text would be noticed.
    if (reader.name() == u"text") read.texts << reader.readElementText();
  }
  EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString() << "\n" << xml;
  return read;
}

// The texts hold markup, a CDATA section, comment marks and an entity, each of which would change
// the structure or the text read back if left unescaped.
TEST(ToastDocument, IsWellFormedAndCarriesTheTextsUnchanged) {
  const QString texts[] = {
      QStringLiteral("طلب علاج جديد"),
      QStringLiteral("<toast><actions><action content=\"x\"/></actions></toast>"),
      QStringLiteral("a & b; \"quoted\" and 'single' <![CDATA[ ]]> &amp;"),
      QStringLiteral("-->\n<!-- a comment"),
      QStringLiteral("١٢٣ 😀 ۴۵۶"),
  };
  for (const QString& text : texts) {
    SCOPED_TRACE(text.toStdString());
    // The suffix makes the two lines differ, so swapped lines would fail.
    const Read read = readToast(toastXml(text.toStdString(), (text + QStringLiteral(" 2")).toStdString()));
    // The exact list shows that no element named in a text became a real one.
    EXPECT_EQ(read.path, (QStringList{"toast", "visual", "binding", "text", "text", "audio"}));
    EXPECT_EQ(read.bindingTemplate, QStringLiteral("ToastGeneric"));
    EXPECT_EQ(read.texts, (QStringList{text, text + QStringLiteral(" 2")}));
    EXPECT_EQ(read.audioSource, QStringLiteral("ms-winsoundevent:Notification.Default"));
    EXPECT_EQ(read.audioLoop, QStringLiteral("false"));
    EXPECT_EQ(read.audioSilent, QStringLiteral("false"));
  }
}

TEST(ToastDocument, ControlCharactersDoNotBreakIt) {
  // The NUL is appended separately because a literal without a length would end there. Only the
  // escape byte of the colour sequence goes; its printable rest, [31m, stays.
  const std::string text = std::string("a\x01\x02", 3) + std::string(1, '\0') + "\x1b[31m b";
  const Read read = readToast(toastXml(text, "\xFF\xFE"));
  // Stops the test here, since the next lines index both texts.
  ASSERT_EQ(read.texts.size(), 2);
  EXPECT_EQ(read.texts[0], QStringLiteral("a[31m b"));
  EXPECT_EQ(read.texts[1], QStringLiteral("\uFFFD\uFFFD"));
}

// Checks the identity configured for this build against the same rules the other tests apply to
// samples.
TEST(ToastDocument, TheBuildsIdentityIsAcceptable) {
  EXPECT_TRUE(isAppUserModelId(settings::desktopNotificationIdentity.appUserModelId));
  EXPECT_TRUE(isActivatorGuid(settings::desktopNotificationIdentity.activatorGuid));
}

}  // namespace
}  // namespace vantor::toasts
