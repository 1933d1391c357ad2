#include <gtest/gtest.h>

#include <QString>

#include <utility>

#include "core/text_utils.h"
#include "qstring_printer.h"

namespace vantor {
namespace {

// A text written with the invisible characters named in brackets ("[RLO]0770[PDF]").
QString spelled(const char* spec) {
  static const std::pair<const char*, char32_t> names[] = {
      {"[LRE]", 0x202A}, {"[RLE]", 0x202B}, {"[PDF]", 0x202C},  {"[LRO]", 0x202D},  {"[RLO]", 0x202E},
      {"[LRI]", 0x2066}, {"[RLI]", 0x2067}, {"[FSI]", 0x2068},  {"[PDI]", 0x2069},  {"[LRM]", 0x200E},
      {"[RLM]", 0x200F}, {"[ALM]", 0x061C}, {"[ZWSP]", 0x200B}, {"[ZWNJ]", 0x200C}, {"[ZWJ]", 0x200D},
      {"[WJ]", 0x2060},  {"[BOM]", 0xFEFF}, {"[SHY]", 0x00AD},  {"[TAG]", 0xE0041}, {"[NBSP]", 0x00A0},
  };
  QString text = QString::fromUtf8(spec);
  for (const auto& [name, code] : names) text.replace(QLatin1String(name), QString::fromUcs4(&code, 1));
  return text;
}

struct Case {
  const char* value;
  const char* expected;
};

TEST(TextUtils, ValuesAreShownIsolatedWithoutOverridesOrStrayIsolates) {
  const Case cases[] = {
      {"", ""},
      {"أحمد علي", "[FSI]أحمد علي[PDI]"},
      {"   ", "[FSI]   [PDI]"},
      // Each override and embedding goes, alone, closed or left open.
      {"[LRE]الكرادة[PDF]", "[FSI]الكرادة[PDI]"},
      {"[RLE]Karrada", "[FSI]Karrada[PDI]"},
      {"Karrada[PDF]", "[FSI]Karrada[PDI]"},
      {"[LRO]الكرادة", "[FSI]الكرادة[PDI]"},
      {"[RLO]07701234567[PDF]", "[FSI]07701234567[PDI]"},
      {"[RLO][LRE]شارع 14[PDF][PDF]", "[FSI]شارع 14[PDI]"},
      {"[RLO][PDF]", ""},
      // Paired isolates, nested too, stay; unpaired ones go, whichever side is missing.
      {"بيت [LRI]12 B[PDI] الكرادة", "[FSI]بيت [LRI]12 B[PDI] الكرادة[PDI]"},
      {"[RLI]a[FSI]ب[PDI]c[PDI]", "[FSI][RLI]a[FSI]ب[PDI]c[PDI][PDI]"},
      {"[LRI]abc", "[FSI]abc[PDI]"},
      {"abc[PDI]", "[FSI]abc[PDI]"},
      {"[PDI][FSI]ب", "[FSI]ب[PDI]"},
      {"[LRI][LRI]x[PDI]", "[FSI][LRI]x[PDI][PDI]"},
      {"[RLI]a[PDI][PDI][RLI]", "[FSI][RLI]a[PDI][PDI]"},
      // The marks are part of the spelling; they cannot reach outside the isolate.
      {"[RLM]x[LRM] [ALM]٣", "[FSI][RLM]x[LRM] [ALM]٣[PDI]"},
      // Mixed scripts and digit sets stay as written.
      {"شارع 14 Rd [RLO]٢٣ ۴۵", "[FSI]شارع 14 Rd ٢٣ ۴۵[PDI]"},
      // Every line is isolated on its own: no isolate reaches past the end of a paragraph.
      {"سطر أول\nline two", "[FSI]سطر أول[PDI]\n[FSI]line two[PDI]"},
      {"a\r\n\nb", "[FSI]a[PDI]\r\n\n[FSI]b[PDI]"},
      {"[LRI]a\nb[PDI]", "[FSI]a[PDI]\n[FSI]b[PDI]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(isolatedText(spelled(c.value)), spelled(c.expected));
  }
}

TEST(TextUtils, PhonesReadLeftToRight) {
  const Case cases[] = {
      {"", ""},
      {"07701234567", "[LRI]07701234567[PDI]"},
      {"[RLO]07701234567", "[LRI]07701234567[PDI]"},
      {"+964 770 123 4567", "[LRI]+964 770 123 4567[PDI]"},
      {"٠٧٧٠ ١٢٣ ٤٥٦٧[PDF]", "[LRI]٠٧٧٠ ١٢٣ ٤٥٦٧[PDI]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(isolatedPhone(spelled(c.value)), spelled(c.expected));
  }
  // Cleaned only: what is neither shown nor isolated keeps everything else.
  EXPECT_EQ(withoutDirectionalOverrides(spelled("[RLO]a\n[LRI]b[PDI][PDI]")), spelled("a\n[LRI]b[PDI]"));
}

TEST(TextUtils, DigitsOfTheThreeSetsReadAsAscii) {
  const Case cases[] = {
      {"", ""},
      {"2500", "2500"},
      {"٢٥٠٠", "2500"},
      {"۲۵۰۰", "2500"},
      {"2٥0۰", "2500"},
      {"٠١٢٣٤٥٦٧٨٩", "0123456789"},
      {"۰۱۲۳۴۵۶۷۸۹", "0123456789"},
      {"+٩٦٤ ٧٧٠-١٢٣", "+964 770-123"},
      {"صيدلية ٢٤ ساعة", "صيدلية 24 ساعة"},
      {"١٫٥", "1٫5"},  // only digits change
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(withAsciiDigits(QString::fromUtf8(c.value)), QString::fromUtf8(c.expected));
  }
}

TEST(TextUtils, InvisibleFormatCharactersGo) {
  const Case cases[] = {
      {"صيدلية[ZWSP] النور", "صيدلية النور"},
      {"[BOM]صيدلية النور[ZWSP]", "صيدلية النور"},
      {"دەرمان[ZWNJ]خانە", "دەرمانخانە"},  // the backend refuses ZWNJ in names as well
      {"a[ZWJ]b[WJ]c[SHY]d[LRM]e[RLM]f[ALM]g", "abcdefg"},
      {"[RLO]النور[PDF] [LRI]24[PDI]", "النور 24"},
      {"x[TAG]y", "xy"},  // a format character outside the basic plane
      // Not format characters: letters, blanks, tatweel, diacritics.
      {"صيـدلـيّة[NBSP]الشفاء", "صيـدلـيّة[NBSP]الشفاء"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(withoutInvisibleCharacters(spelled(c.value)), spelled(c.expected));
  }
  // A broken surrogate is no format character: it stays.
  const QString lone = QString(QChar(0xD800)) + QStringLiteral("x");
  EXPECT_EQ(withoutInvisibleCharacters(lone), lone);
}

TEST(TextUtils, TypedPhoneNumbers) {
  const Case cases[] = {
      {" ٠٧٧٠ ١٢٣ ٤٥٦٧ ", "0770 123 4567"},
      {"۰۷۷۰۱۲۳۴۵۶۷", "07701234567"},
      {"[LRM]+964 770[ZWSP]1234567[PDF]", "+964 7701234567"},
      {"07701234567", "07701234567"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(typedPhoneNumber(spelled(c.value)), spelled(c.expected));
  }
}

}  // namespace
}  // namespace vantor
