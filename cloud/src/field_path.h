// Field paths inside a document ("a.b", "`odd name`.c") and access to nested map fields.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "values.h"

namespace vantor::cloud {

struct FieldPath {
  std::vector<std::string> segments;

  bool IsDocumentName() const { return segments.size() == 1 && segments[0] == "__name__"; }
  bool IsPrefixOf(const FieldPath& other) const;
  std::string ToString() const;  // canonical form, quoting segments that need it
  bool operator==(const FieldPath& o) const { return segments == o.segments; }
  bool operator<(const FieldPath& o) const { return segments < o.segments; }
};

// Parses the server form of a field path: segments joined by ".", a segment that is not a
// simple identifier quoted in backticks (with the escapes \` and \\ alone). Empty, with the
// reason in `why` when given, on a malformed path, on a text of 1,500 bytes or more and on more
// than 20 segments (the deepest a field can be).
inline constexpr size_t kMaxFieldPathText = 1500;
inline constexpr size_t kMaxFieldPathSegments = 20;
std::optional<FieldPath> ParseFieldPath(std::string_view text, std::string* why = nullptr);

// The value at `path`, or nullptr when any step is missing or not a map.
const Value* LookupField(const FieldMap& fields, const FieldPath& path);

// Sets `path` to `value`, creating (or replacing with) maps on the way.
void SetField(FieldMap* fields, const FieldPath& path, const Value& value);

// Removes `path`; does nothing when it is not there.
void DeleteField(FieldMap* fields, const FieldPath& path);

}  // namespace vantor::cloud
