#include "core/text_utils.h"

#include <vector>

namespace vantor {

namespace {

constexpr char16_t kLeftToRightIsolate = 0x2066;
constexpr char16_t kFirstStrongIsolate = 0x2068;
constexpr char16_t kPopDirectionalIsolate = 0x2069;

bool isOverrideOrEmbedding(char16_t c) { return c >= 0x202A && c <= 0x202E; }
bool isIsolateInitiator(char16_t c) { return c >= 0x2066 && c <= 0x2068; }

// The characters that end a paragraph for the bidirectional algorithm (class B): an isolate
// never reaches past them.
bool endsParagraph(char16_t c) {
  return c == u'\n' || c == u'\r' || (c >= 0x1C && c <= 0x1E) || c == 0x85 || c == 0x2029;
}

// One line (no paragraph end in it) without overrides, embeddings and unpaired isolates.
QString cleanLine(QStringView line) {
  QString out;
  out.reserve(line.size());
  std::vector<qsizetype> open;  // positions in `out` of the initiators still waiting for a pop
  for (const QChar c : line) {
    const char16_t u = c.unicode();
    if (isOverrideOrEmbedding(u)) continue;
    if (isIsolateInitiator(u)) {
      open.push_back(out.size());
    } else if (u == kPopDirectionalIsolate) {
      if (open.empty()) continue;
      open.pop_back();
    }
    out += c;
  }
  // Initiators without a pop go, the last first, so that the positions before stay right.
  for (auto it = open.rbegin(); it != open.rend(); ++it) out.remove(*it, 1);
  return out;
}

// `change` applied to each line of the value; the paragraph ends between them as they stand.
template <typename Change>
QString eachLine(const QString& value, Change change) {
  QString out;
  out.reserve(value.size() + 4);
  qsizetype start = 0;
  for (qsizetype i = 0; i < value.size(); ++i) {
    if (!endsParagraph(value.at(i).unicode())) continue;
    out += change(QStringView(value).sliced(start, i - start));
    out += value.at(i);
    start = i + 1;
  }
  out += change(QStringView(value).sliced(start));
  return out;
}

// Each line cleaned and between `initiator` and a pop; an empty line stays empty.
QString isolateLines(const QString& value, char16_t initiator) {
  return eachLine(value, [initiator](QStringView line) {
    const QString clean = cleanLine(line);
    return clean.isEmpty() ? clean : QChar(initiator) + clean + QChar(kPopDirectionalIsolate);
  });
}

}  // namespace

QString withoutDirectionalOverrides(const QString& value) { return eachLine(value, cleanLine); }

QString isolatedText(const QString& value) { return isolateLines(value, kFirstStrongIsolate); }

QString isolatedPhone(const QString& phone) { return isolateLines(phone, kLeftToRightIsolate); }

QString withAsciiDigits(const QString& text) {
  QString out = text;
  for (QChar& c : out) {
    const char16_t u = c.unicode();
    if (u >= 0x0660 && u <= 0x0669)
      c = QChar(u'0' + (u - 0x0660));
    else if (u >= 0x06F0 && u <= 0x06F9)
      c = QChar(u'0' + (u - 0x06F0));
  }
  return out;
}

QString withoutInvisibleCharacters(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size();) {
    const QChar c = text.at(i);
    const bool pair = c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
    const char32_t code = pair ? QChar::surrogateToUcs4(c, text.at(i + 1)) : c.unicode();
    const qsizetype length = pair ? 2 : 1;
    if (QChar::category(code) != QChar::Other_Format) out += QStringView(text).sliced(i, length);
    i += length;
  }
  return out;
}

QString typedPhoneNumber(const QString& text) {
  return withAsciiDigits(withoutInvisibleCharacters(text)).trimmed();
}

}  // namespace vantor
