#include "validate.h"

#include <cmath>

namespace vantor::cloud {
namespace {

grpc::Status Invalid(std::string message) {
  return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, std::move(message));
}

// A document name's size: every collection and document id (8 bytes for an integer id,
// otherwise its bytes + 1), plus 16.
int64_t NameSize(std::string_view path) {
  int64_t n = 16;
  size_t start = 0;
  while (start <= path.size()) {
    size_t i = path.find('/', start);
    if (i == std::string_view::npos) i = path.size();
    std::string_view segment = path.substr(start, i - start);
    n += IntegerId(segment) ? 8 : static_cast<int64_t>(segment.size()) + 1;
    start = i + 1;
  }
  return n;
}

// The path of a reference below ".../documents/".
std::string_view ReferencePath(std::string_view name) {
  size_t at = name.find("/documents/");
  return at == std::string_view::npos ? name : name.substr(at + 11);
}

grpc::Status ValidateVector(const FieldMap& fields, bool in_array) {
  if (in_array) return Invalid("A vector cannot be an element of an array.");
  if (fields.at("__type__").value_type_case() != Value::kStringValue ||
      fields.at("__type__").string_value() != "__vector__")
    return Invalid("A map with a __type__ must be a vector.");
  auto value = fields.find("value");
  if (value == fields.end() || value->second.value_type_case() != Value::kArrayValue)
    return Invalid("A vector needs a value that is an array.");
  if (fields.size() != 2) return Invalid("A vector has only __type__ and value.");
  const auto& dims = value->second.array_value().values();
  if (dims.empty() || dims.size() > kMaxVectorDimensions)
    return Invalid("A vector has 1 to 2048 dimensions.");
  for (const auto& d : dims)
    if (d.value_type_case() != Value::kDoubleValue || std::isnan(d.double_value()))
      return Invalid("A vector holds doubles that are not NaN.");
  return grpc::Status::OK;
}

}  // namespace

grpc::Status NotServed(std::string_view field, std::string_view what) {
  return grpc::Status(grpc::StatusCode::UNIMPLEMENTED,
                      std::string(field) + ": " + std::string(what) + ", which this server does not serve.");
}

bool ValidFieldName(const std::string& name) {
  if (name.empty() || name.size() > kMaxFieldPathBytes) return false;
  return !(name.size() >= 4 && name.compare(0, 2, "__") == 0 && name.compare(name.size() - 2, 2, "__") == 0);
}

grpc::Status ValidateValue(const Value& v, ValueChecks* checks, int depth, size_t path_bytes, bool in_array) {
  switch (v.value_type_case()) {
    case Value::VALUE_TYPE_NOT_SET: return Invalid("Value has no type set.");
    case Value::kNullValue:
    case Value::kBooleanValue:
    case Value::kIntegerValue:
    case Value::kDoubleValue: return grpc::Status::OK;
    case Value::kStringValue:
      if (static_cast<int64_t>(v.string_value().size()) > kMaxValueBytes)
        return Invalid("A string value is larger than 1,048,487 bytes.");
      return grpc::Status::OK;
    case Value::kBytesValue:
      if (static_cast<int64_t>(v.bytes_value().size()) > kMaxValueBytes)
        return Invalid("A bytes value is larger than 1,048,487 bytes.");
      return grpc::Status::OK;
    case Value::kTimestampValue: {
      const auto& t = v.timestamp_value();
      // 0001-01-01T00:00:00Z .. 9999-12-31T23:59:59.999999999Z
      if (t.seconds() < -62135596800LL || t.seconds() > 253402300799LL || t.nanos() < 0 ||
          t.nanos() > 999999999)
        return Invalid("Timestamp value out of range.");
      if (checks && t.nanos() % 1000) checks->has_nanos = true;
      return grpc::Status::OK;
    }
    case Value::kReferenceValue: return CheckReference(v.reference_value());
    case Value::kGeoPointValue: {
      double lat = v.geo_point_value().latitude(), lng = v.geo_point_value().longitude();
      if (!(lat >= -90 && lat <= 90) || !(lng >= -180 && lng <= 180))
        return Invalid("GeoPoint value out of range.");
      return grpc::Status::OK;
    }
    case Value::kArrayValue:
      if (in_array) return Invalid("Cannot have an array value directly inside an array value.");
      if (depth >= kMaxDepth) return Invalid("Maps and arrays are nested more than 20 deep.");
      for (const auto& e : v.array_value().values())
        if (auto s = ValidateValue(e, checks, depth + 1, path_bytes, true); !s.ok()) return s;
      return grpc::Status::OK;
    case Value::kMapValue: {
      if (depth >= kMaxDepth) return Invalid("Maps and arrays are nested more than 20 deep.");
      const auto& fields = v.map_value().fields();
      if (fields.count("__type__")) return ValidateVector(fields, in_array);
      for (const auto& [k, e] : fields) {
        const size_t bytes = path_bytes + (path_bytes ? 1 : 0) + k.size();
        const bool empty_ok = k.empty() && checks && checks->allow_empty_names;
        if (!empty_ok && !ValidFieldName(k)) return Invalid("Invalid field name \"" + k + "\".");
        if (bytes > kMaxFieldPathBytes) return Invalid("A field path is longer than 1,500 bytes.");
        if (auto s = ValidateValue(e, checks, depth + 1, bytes, false); !s.ok()) return s;
      }
      return grpc::Status::OK;
    }
  }
  return Invalid("Unknown value type.");
}

grpc::Status ValidateFields(const FieldMap& fields, ValueChecks* checks) {
  for (const auto& [k, e] : fields) {
    const bool empty_ok = k.empty() && checks && checks->allow_empty_names;
    if (!empty_ok && !ValidFieldName(k)) return Invalid("Invalid field name \"" + k + "\".");
    if (auto s = ValidateValue(e, checks, 0, k.size(), false); !s.ok()) return s;
  }
  return grpc::Status::OK;
}

void TruncateTimes(Value* v) {
  switch (v->value_type_case()) {
    case Value::kTimestampValue: {
      auto* t = v->mutable_timestamp_value();
      t->set_nanos(t->nanos() - t->nanos() % 1000);
      break;
    }
    case Value::kArrayValue:
      for (auto& e : *v->mutable_array_value()->mutable_values()) TruncateTimes(&e);
      break;
    case Value::kMapValue: TruncateTimes(v->mutable_map_value()->mutable_fields()); break;
    default: break;
  }
}

void TruncateTimes(FieldMap* fields) {
  for (auto& [k, e] : *fields) TruncateTimes(&e);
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
    case Value::kReferenceValue: return NameSize(ReferencePath(v.reference_value()));
    case Value::kGeoPointValue: return 16;
    case Value::kArrayValue: {
      int64_t n = 0;
      for (const auto& e : v.array_value().values()) n += ValueSize(e);
      return n;
    }
    case Value::kMapValue: {
      if (IsVector(v))
        return 8 * static_cast<int64_t>(v.map_value().fields().at("value").array_value().values_size());
      int64_t n = 0;
      for (const auto& [k, e] : v.map_value().fields())
        n += static_cast<int64_t>(k.size()) + 1 + ValueSize(e);
      return n;
    }
    default: return 0;
  }
}

int64_t DocumentSize(std::string_view path, const FieldMap& fields) {
  int64_t n = NameSize(path);
  for (const auto& [k, e] : fields) n += static_cast<int64_t>(k.size()) + 1 + ValueSize(e);
  return n + 32;
}

}  // namespace vantor::cloud
