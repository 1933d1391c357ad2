// Firestore values: the cross-type order, equality and a canonical text key.
#pragma once

#include <google/firestore/v1/document.pb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantor::cloud {

namespace fsv1 = google::firestore::v1;
using Value = fsv1::Value;
using FieldMap = google::protobuf::Map<std::string, Value>;

// Rank of a value's type in Firestore's order: null < Boolean < number < time stamp < string
// < bytes < reference < geo point < array < vector < map.
int TypeRank(const Value& v);

// A vector: the map {__type__: "__vector__", value: [doubles]}. Vectors order after arrays and
// before maps, by their number of dimensions first.
bool IsVector(const Value& v);

// Firestore's total order over all values (integers and doubles compare as numbers, NaN before
// every other number, strings by their UTF-8 bytes, maps by their sorted entries).
int CompareValues(const Value& a, const Value& b);
inline bool ValuesEqual(const Value& a, const Value& b) { return CompareValues(a, b) == 0; }

bool IsNaN(const Value& v);
bool IsNull(const Value& v);

// A text that two values share exactly when they are equal under CompareValues (1 and 1.0
// give the same key). Used to index listen targets by the values of their equality filters.
void AppendCanonicalKey(const Value& v, std::string* out);

// Orders two document paths ("a/b/c/d") segment by segment, as Firestore orders names:
// integer ids ("__id7__", as Datastore's numeric keys appear) first, by value, then the others
// by their UTF-8 bytes.
int CompareDocumentPaths(std::string_view a, std::string_view b);

// The value of an integer id "__id<n>__" (n a canonical, non-zero 64-bit integer).
std::optional<int64_t> IntegerId(std::string_view segment);

// Microseconds since the epoch <-> protobuf time stamps.
void ToTimestamp(int64_t micros, google::protobuf::Timestamp* out);
int64_t FromTimestamp(const google::protobuf::Timestamp& t);

}  // namespace vantor::cloud
