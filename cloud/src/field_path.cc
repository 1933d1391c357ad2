#include "field_path.h"

namespace vantor::cloud {
namespace {

bool IsSimpleSegment(std::string_view s) {
  if (s.empty()) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!alpha(s[0])) return false;
  for (char c : s)
    if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

}  // namespace

bool FieldPath::IsPrefixOf(const FieldPath& other) const {
  if (segments.size() > other.segments.size()) return false;
  for (size_t i = 0; i < segments.size(); ++i)
    if (segments[i] != other.segments[i]) return false;
  return true;
}

std::string FieldPath::ToString() const {
  std::string out;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i) out.push_back('.');
    const std::string& s = segments[i];
    if (IsSimpleSegment(s)) {
      out += s;
      continue;
    }
    out.push_back('`');
    for (char c : s) {
      if (c == '`' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    out.push_back('`');
  }
  return out;
}

std::optional<FieldPath> ParseFieldPath(std::string_view text, std::string* why) {
  auto fail = [why](const char* reason) {
    if (why) *why = reason;
    return std::nullopt;
  };
  FieldPath path;
  size_t i = 0;
  if (text.empty()) return fail("a field path cannot be empty");
  if (text.size() >= kMaxFieldPathText) return fail("a field path must be shorter than 1,500 bytes");
  while (true) {
    std::string segment;
    if (i < text.size() && text[i] == '`') {
      ++i;
      bool closed = false;
      while (i < text.size()) {
        char c = text[i++];
        if (c == '\\') {
          if (i >= text.size() || (text[i] != '`' && text[i] != '\\'))
            return fail("a quoted name escapes only ` and \\ (as \\` and \\\\)");
          segment.push_back(text[i++]);
        } else if (c == '`') {
          closed = true;
          break;
        } else {
          segment.push_back(c);
        }
      }
      if (!closed) return fail("a quoted name must end with `");
      if (segment.empty()) return fail("a quoted name cannot be empty");
    } else {
      size_t end = text.find('.', i);
      if (end == std::string_view::npos) end = text.size();
      segment = std::string(text.substr(i, end - i));
      if (!IsSimpleSegment(segment))
        return fail(
            "a name other than letters, digits and _ (not starting with a digit) must be quoted in `");
      i = end;
    }
    path.segments.push_back(std::move(segment));
    if (path.segments.size() > kMaxFieldPathSegments) return fail("a field path has at most 20 names");
    if (i == text.size()) break;
    if (text[i] != '.') return fail("the names of a field path are joined by .");
    if (++i == text.size()) return fail("a field path cannot end with .");
  }
  return path;
}

const Value* LookupField(const FieldMap& fields, const FieldPath& path) {
  const FieldMap* map = &fields;
  const Value* v = nullptr;
  for (size_t i = 0; i < path.segments.size(); ++i) {
    auto it = map->find(path.segments[i]);
    if (it == map->end()) return nullptr;
    v = &it->second;
    if (i + 1 < path.segments.size()) {
      if (v->value_type_case() != Value::kMapValue) return nullptr;
      map = &v->map_value().fields();
    }
  }
  return v;
}

void SetField(FieldMap* fields, const FieldPath& path, const Value& value) {
  FieldMap* map = fields;
  for (size_t i = 0; i + 1 < path.segments.size(); ++i) {
    Value& step = (*map)[path.segments[i]];
    if (step.value_type_case() != Value::kMapValue) step.mutable_map_value();
    map = step.mutable_map_value()->mutable_fields();
  }
  (*map)[path.segments.back()] = value;
}

void DeleteField(FieldMap* fields, const FieldPath& path) {
  FieldMap* map = fields;
  for (size_t i = 0; i + 1 < path.segments.size(); ++i) {
    auto it = map->find(path.segments[i]);
    if (it == map->end() || it->second.value_type_case() != Value::kMapValue) return;
    map = it->second.mutable_map_value()->mutable_fields();
  }
  map->erase(path.segments.back());
}

}  // namespace vantor::cloud
