#include "apply_writes.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "field_path.h"
#include "validate.h"

namespace vantor::cloud {
namespace {

using FieldTransform = fsv1::DocumentTransform::FieldTransform;

grpc::Status Invalid(std::string message) {
  return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, std::move(message));
}

bool SameValue(const Value& a, const Value& b) {
  if (a.value_type_case() != b.value_type_case()) return false;
  switch (a.value_type_case()) {
    case Value::kDoubleValue: {
      double x = a.double_value(), y = b.double_value();
      return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case Value::kArrayValue: {
      const auto& x = a.array_value().values();
      const auto& y = b.array_value().values();
      if (x.size() != y.size()) return false;
      for (int i = 0; i < x.size(); ++i)
        if (!SameValue(x[i], y[i])) return false;
      return true;
    }
    case Value::kMapValue: return SameFields(a.map_value().fields(), b.map_value().fields());
    default: return CompareValues(a, b) == 0;
  }
}

bool IsNumber(const Value* v) {
  return v && (v->value_type_case() == Value::kIntegerValue || v->value_type_case() == Value::kDoubleValue);
}
double AsDouble(const Value& v) {
  return v.value_type_case() == Value::kIntegerValue ? static_cast<double>(v.integer_value()) : v.double_value();
}

Value Increment(const Value* current, const Value& by) {
  if (!IsNumber(current)) return by;
  Value out;
  if (current->value_type_case() == Value::kIntegerValue && by.value_type_case() == Value::kIntegerValue) {
    int64_t r;
    if (__builtin_add_overflow(current->integer_value(), by.integer_value(), &r))
      r = by.integer_value() > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    out.set_integer_value(r);
  } else {
    out.set_double_value(AsDouble(*current) + AsDouble(by));
  }
  return out;
}

grpc::Status ApplyTransform(const DatabaseName& db, const FieldTransform& t, int64_t commit_us, FieldMap* fields,
                            Value* result) {
  auto path = ParseFieldPath(t.field_path());
  if (!path || path->IsDocumentName()) return Invalid("Invalid transform field path \"" + t.field_path() + "\".");
  const Value* current = LookupField(*fields, *path);
  Value next;
  switch (t.transform_type_case()) {
    case FieldTransform::kSetToServerValue:
      if (t.set_to_server_value() != FieldTransform::REQUEST_TIME) return Invalid("Unsupported server value.");
      ToTimestamp(commit_us, next.mutable_timestamp_value());
      *result = next;
      break;
    case FieldTransform::kIncrement:
    case FieldTransform::kMaximum:
    case FieldTransform::kMinimum: {
      const Value& operand = t.transform_type_case() == FieldTransform::kIncrement ? t.increment()
                             : t.transform_type_case() == FieldTransform::kMaximum ? t.maximum() : t.minimum();
      if (!IsNumber(&operand)) return Invalid("A numeric transform needs a number operand.");
      if (t.transform_type_case() == FieldTransform::kIncrement) {
        next = Increment(current, operand);
      } else {
        bool take = !IsNumber(current) ||
                    (t.transform_type_case() == FieldTransform::kMaximum ? CompareValues(operand, *current) > 0
                                                                          : CompareValues(operand, *current) < 0);
        next = take ? operand : *current;
      }
      *result = next;
      break;
    }
    case FieldTransform::kAppendMissingElements:
    case FieldTransform::kRemoveAllFromArray: {
      bool append = t.transform_type_case() == FieldTransform::kAppendMissingElements;
      const auto& operand = append ? t.append_missing_elements() : t.remove_all_from_array();
      Value wrapped;
      *wrapped.mutable_array_value() = operand;
      if (auto s = ValidateValue(db, wrapped, 1, false); !s.ok()) return s;
      auto* out = next.mutable_array_value();
      if (current && current->value_type_case() == Value::kArrayValue) *out = current->array_value();
      auto contains = [&](const Value& e) {
        for (const auto& x : out->values())
          if (ValuesEqual(x, e)) return true;
        return false;
      };
      if (append) {
        for (const auto& e : operand.values())
          if (!contains(e)) *out->add_values() = e;
      } else {
        fsv1::ArrayValue kept;
        for (const auto& x : out->values()) {
          bool drop = false;
          for (const auto& e : operand.values()) drop |= ValuesEqual(x, e);
          if (!drop) *kept.add_values() = x;
        }
        *out = std::move(kept);
      }
      result->set_null_value(google::protobuf::NULL_VALUE);
      break;
    }
    default: return Invalid("A field transform has no type set.");
  }
  SetField(fields, *path, next);
  return grpc::Status::OK;
}

grpc::Status CheckPrecondition(const fsv1::Precondition& p, const DocPtr& current, const std::string& name) {
  switch (p.condition_type_case()) {
    case fsv1::Precondition::kExists:
      if (p.exists() && !current) return grpc::Status(grpc::StatusCode::NOT_FOUND, "No document to update: " + name);
      if (!p.exists() && current)
        return grpc::Status(grpc::StatusCode::ALREADY_EXISTS, "Document already exists: " + name);
      return grpc::Status::OK;
    case fsv1::Precondition::kUpdateTime:
      if (!current || current->update_us != FromTimestamp(p.update_time()))
        return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION,
                            "The document " + name + " was changed since the given update time.");
      return grpc::Status::OK;
    default: return grpc::Status::OK;
  }
}

}  // namespace

bool SameFields(const FieldMap& a, const FieldMap& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [k, v] : a) {
    auto it = b.find(k);
    if (it == b.end() || !SameValue(v, it->second)) return false;
  }
  return true;
}

grpc::Status WritePath(const DatabaseName& db, const fsv1::Write& w, std::string* path) {
  switch (w.operation_case()) {
    case fsv1::Write::kUpdate: return ParseDocumentName(db, w.update().name(), path);
    case fsv1::Write::kDelete: return ParseDocumentName(db, w.delete_(), path);
    case fsv1::Write::kTransform: return ParseDocumentName(db, w.transform().document(), path);
    default: return Invalid("A write has no operation set.");
  }
}

grpc::Status ApplyWrite(const DatabaseName& db, const fsv1::Write& w, const std::string& path, const DocPtr& current,
                        int64_t commit_us, DocPtr* out, fsv1::WriteResult* result) {
  const std::string name = db.Full(path);
  if (w.has_current_document())
    if (auto s = CheckPrecondition(w.current_document(), current, name); !s.ok()) return s;

  if (w.operation_case() == fsv1::Write::kDelete) {
    if (w.has_update_mask() || w.update_transforms_size()) return Invalid("A delete takes no mask or transforms.");
    out->reset();
    return grpc::Status::OK;
  }

  auto doc = std::make_shared<StoredDoc>();
  doc->path = path;
  doc->create_us = current ? current->create_us : commit_us;
  doc->update_us = commit_us;
  const google::protobuf::RepeatedPtrField<FieldTransform>* transforms = &w.update_transforms();

  if (w.operation_case() == fsv1::Write::kUpdate) {
    if (auto s = ValidateFields(db, w.update().fields()); !s.ok()) return s;
    if (w.has_update_mask()) {
      if (current) doc->fields = current->fields;
      for (const auto& text : w.update_mask().field_paths()) {
        auto p = ParseFieldPath(text);
        if (!p || p->IsDocumentName()) return Invalid("Invalid field path in the update mask: \"" + text + "\".");
        for (const auto& s : p->segments)
          if (!ValidFieldName(s)) return Invalid("Invalid field name in the update mask: \"" + text + "\".");
        if (const Value* v = LookupField(w.update().fields(), *p)) SetField(&doc->fields, *p, *v);
        else DeleteField(&doc->fields, *p);
      }
    } else {
      doc->fields = w.update().fields();
    }
  } else {  // a transform-only write
    if (w.update_transforms_size()) return Invalid("A transform write takes no update transforms.");
    if (current) doc->fields = current->fields;
    transforms = &w.transform().field_transforms();
  }

  for (const auto& t : *transforms) {
    Value r;
    if (auto s = ApplyTransform(db, t, commit_us, &doc->fields, &r); !s.ok()) return s;
    *result->add_transform_results() = std::move(r);
  }
  if (DocumentSize(path, doc->fields) > kMaxDocumentBytes)
    return Invalid("Document " + name + " is larger than the limit of 1 MiB (1,048,576 bytes).");
  *out = std::move(doc);
  return grpc::Status::OK;
}

}  // namespace vantor::cloud
