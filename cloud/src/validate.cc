#include "validate.h"

#include <cmath>

namespace vantor::cloud {
namespace {

grpc::Status Invalid(std::string message) {
  return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, std::move(message));
}

int64_t ValueSize(const Value& v) {
  switch (v.value_type_case()) {
    case Value::kNullValue:
    case Value::kBooleanValue: return 1;
    case Value::kIntegerValue:
    case Value::kDoubleValue:
    case Value::kTimestampValue: return 8;
    case Value::kStringValue: return static_cast<int64_t>(v.string_value().size()) + 1;
    case Value::kBytesValue: return static_cast<int64_t>(v.bytes_value().size());
    case Value::kReferenceValue: return static_cast<int64_t>(v.reference_value().size()) + 1;
    case Value::kGeoPointValue: return 16;
    case Value::kArrayValue: {
      int64_t n = 0;
      for (const auto& e : v.array_value().values()) n += ValueSize(e);
      return n;
    }
    case Value::kMapValue: {
      int64_t n = 0;
      for (const auto& [k, e] : v.map_value().fields()) n += static_cast<int64_t>(k.size()) + 1 + ValueSize(e);
      return n;
    }
    default: return 0;
  }
}

}  // namespace

bool ValidFieldName(const std::string& name) {
  if (name.empty() || name.size() > 1500) return false;
  return !(name.size() >= 4 && name.compare(0, 2, "__") == 0 && name.compare(name.size() - 2, 2, "__") == 0);
}

grpc::Status ValidateValue(const DatabaseName& db, const Value& v, int depth, bool in_array) {
  if (depth > kMaxDepth) return Invalid("Value is nested more than 20 levels deep.");
  switch (v.value_type_case()) {
    case Value::VALUE_TYPE_NOT_SET: return Invalid("Value has no type set.");
    case Value::kNullValue:
    case Value::kBooleanValue:
    case Value::kIntegerValue:
    case Value::kDoubleValue:
    case Value::kStringValue:
    case Value::kBytesValue: return grpc::Status::OK;
    case Value::kTimestampValue: {
      const auto& t = v.timestamp_value();
      // 0001-01-01T00:00:00Z .. 9999-12-31T23:59:59.999999999Z
      if (t.seconds() < -62135596800LL || t.seconds() > 253402300799LL || t.nanos() < 0 || t.nanos() > 999999999)
        return Invalid("Timestamp value out of range.");
      return grpc::Status::OK;
    }
    case Value::kReferenceValue: return CheckReference(db, v.reference_value());
    case Value::kGeoPointValue: {
      double lat = v.geo_point_value().latitude(), lng = v.geo_point_value().longitude();
      if (!(lat >= -90 && lat <= 90) || !(lng >= -180 && lng <= 180))
        return Invalid("GeoPoint value out of range.");
      return grpc::Status::OK;
    }
    case Value::kArrayValue:
      if (in_array) return Invalid("Cannot have an array value directly inside an array value.");
      for (const auto& e : v.array_value().values())
        if (auto s = ValidateValue(db, e, depth + 1, true); !s.ok()) return s;
      return grpc::Status::OK;
    case Value::kMapValue:
      for (const auto& [k, e] : v.map_value().fields()) {
        if (!ValidFieldName(k)) return Invalid("Invalid field name \"" + k + "\".");
        if (auto s = ValidateValue(db, e, depth + 1, false); !s.ok()) return s;
      }
      return grpc::Status::OK;
  }
  return Invalid("Unknown value type.");
}

grpc::Status ValidateFields(const DatabaseName& db, const FieldMap& fields) {
  for (const auto& [k, e] : fields) {
    if (!ValidFieldName(k)) return Invalid("Invalid field name \"" + k + "\".");
    if (auto s = ValidateValue(db, e, 1, false); !s.ok()) return s;
  }
  return grpc::Status::OK;
}

int64_t DocumentSize(std::string_view path, const FieldMap& fields) {
  int64_t n = 16;  // the database's share of the name
  size_t start = 0;
  while (start <= path.size()) {
    size_t i = path.find('/', start);
    if (i == std::string_view::npos) i = path.size();
    n += static_cast<int64_t>(i - start) + 1;
    start = i + 1;
  }
  for (const auto& [k, e] : fields) n += static_cast<int64_t>(k.size()) + 1 + ValueSize(e);
  return n + 32;
}

}  // namespace vantor::cloud
