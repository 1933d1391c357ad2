#include "apply_writes.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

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

bool HasEmptyName(const Value& v) {
  if (v.value_type_case() == Value::kArrayValue) {
    for (const auto& e : v.array_value().values())
      if (HasEmptyName(e)) return true;
  } else if (v.value_type_case() == Value::kMapValue) {
    for (const auto& [k, e] : v.map_value().fields())
      if (k.empty() || HasEmptyName(e)) return true;
  }
  return false;
}

bool IsNumber(const Value* v) {
  return v && (v->value_type_case() == Value::kIntegerValue || v->value_type_case() == Value::kDoubleValue);
}
double AsDouble(const Value& v) {
  return v.value_type_case() == Value::kIntegerValue ? static_cast<double>(v.integer_value())
                                                     : v.double_value();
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

// The operand of an increment, a maximum or a minimum.
const Value& NumericOperand(const FieldTransform& t) {
  switch (t.transform_type_case()) {
    case FieldTransform::kIncrement: return t.increment();
    case FieldTransform::kMaximum: return t.maximum();
    default: return t.minimum();
  }
}

// The transforms of one write: paths that name a field, none above another one, and operands
// of the right kind.
grpc::Status CheckTransforms(const google::protobuf::RepeatedPtrField<FieldTransform>& transforms,
                             std::vector<FieldPath>* paths, ValueChecks* checks) {
  for (const auto& t : transforms) {
    std::string why = "__name__ is reserved";
    auto path = ParseFieldPath(t.field_path(), &why);
    if (!path || path->IsDocumentName())
      return Invalid("Invalid transform field path \"" + t.field_path() + "\": " + why + ".");
    for (const auto& segment : path->segments)
      if (!ValidFieldName(segment))
        return Invalid("Invalid transform field path \"" + t.field_path() + "\".");
    for (const auto& other : *paths)
      if (!(other == *path) && (other.IsPrefixOf(*path) || path->IsPrefixOf(other)))
        return Invalid("The transforms of \"" + other.ToString() + "\" and \"" + path->ToString() +
                       "\" overlap.");
    paths->push_back(std::move(*path));
    switch (t.transform_type_case()) {
      case FieldTransform::kSetToServerValue:
        if (t.set_to_server_value() != FieldTransform::REQUEST_TIME)
          return Invalid("Unsupported server value.");
        break;
      case FieldTransform::kIncrement:
      case FieldTransform::kMaximum:
      case FieldTransform::kMinimum: {
        if (!IsNumber(&NumericOperand(t))) return Invalid("A numeric transform needs a number operand.");
        break;
      }
      case FieldTransform::kAppendMissingElements:
        for (const auto& e : t.append_missing_elements().values())
          if (auto s = ValidateValue(e, checks, 1, 0, true); !s.ok()) return s;
        break;
      case FieldTransform::kRemoveAllFromArray:
        // Elements to remove are only compared: a vector may be one.
        for (const auto& e : t.remove_all_from_array().values())
          if (auto s = ValidateValue(e, checks, 1, 0, !IsVector(e)); !s.ok()) return s;
        break;
      default: return Invalid("A field transform has no type set.");
    }
  }
  return grpc::Status::OK;
}

Value ApplyTransform(const FieldTransform& t, const FieldPath& path, int64_t commit_us, bool cut_times,
                     FieldMap* fields) {
  const Value* current = LookupField(*fields, path);
  Value next, result;
  switch (t.transform_type_case()) {
    case FieldTransform::kSetToServerValue:
      // The request's time, to the millisecond.
      ToTimestamp(commit_us - commit_us % 1000, next.mutable_timestamp_value());
      result = next;
      break;
    case FieldTransform::kIncrement:
    case FieldTransform::kMaximum:
    case FieldTransform::kMinimum: {
      const Value& operand = NumericOperand(t);
      if (t.transform_type_case() == FieldTransform::kIncrement) {
        next = Increment(current, operand);
      } else if (!IsNumber(current) || IsNaN(operand)) {
        next = operand;  // the maximum and the minimum of NaN and any number are NaN
      } else if (IsNaN(*current)) {
        next = *current;
      } else {
        // Equal numbers (3 and 3.0, 0 and -0.0) keep the stored one.
        const int c = CompareValues(operand, *current);
        next = (t.transform_type_case() == FieldTransform::kMaximum ? c > 0 : c < 0) ? operand : *current;
      }
      result = next;
      break;
    }
    default: {  // the array transforms
      const bool append = t.transform_type_case() == FieldTransform::kAppendMissingElements;
      fsv1::ArrayValue operand = append ? t.append_missing_elements() : t.remove_all_from_array();
      if (cut_times)
        for (auto& e : *operand.mutable_values()) TruncateTimes(&e);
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
      result.set_null_value(google::protobuf::NULL_VALUE);
      break;
    }
  }
  SetField(fields, path, next);
  return result;
}

grpc::Status CheckPrecondition(const fsv1::Precondition& p, const DocPtr& current, const std::string& name) {
  switch (p.condition_type_case()) {
    case fsv1::Precondition::kExists:
      if (p.exists() && !current)
        return grpc::Status(grpc::StatusCode::NOT_FOUND, "No document to update: " + name);
      if (!p.exists() && current)
        return grpc::Status(grpc::StatusCode::ALREADY_EXISTS, "Document already exists: " + name);
      return grpc::Status::OK;
    case fsv1::Precondition::kUpdateTime: {
      if (p.update_time().nanos() % 1000)
        return Invalid("An update time precondition is precise to the microsecond.");
      // Time zero is the version of a document that does not exist; a time after the stored
      // version cannot have been read.
      const int64_t want = FromTimestamp(p.update_time());
      if (current && want > current->update_us)
        return Invalid("The update time precondition is later than the document's update time.");
      if ((current ? current->update_us : 0) != want)
        return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION,
                            "The document " + name + " was changed since the given update time.");
      return grpc::Status::OK;
    }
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

grpc::Status CheckWrite(const DatabaseName& db, const fsv1::Write& w, CheckedWrite* out) {
  const google::protobuf::RepeatedPtrField<FieldTransform>* transforms = &w.update_transforms();
  ValueChecks checks;
  switch (w.operation_case()) {
    case fsv1::Write::kDelete:
      if (w.has_update_mask() || w.update_transforms_size())
        return Invalid("A delete takes no mask or transforms.");
      return ParseDocumentName(db, w.delete_(), &out->path);
    case fsv1::Write::kTransform:
      if (w.update_transforms_size()) return Invalid("A transform write takes no update transforms.");
      if (auto s = ParseDocumentName(db, w.transform().document(), &out->path); !s.ok()) return s;
      transforms = &w.transform().field_transforms();
      break;
    case fsv1::Write::kUpdate: {
      if (auto s = ParseDocumentName(db, w.update().name(), &out->path); !s.ok()) return s;
      // Fields outside a mask are not written: an empty name there does no harm.
      checks.allow_empty_names = w.has_update_mask();
      if (auto s = ValidateFields(w.update().fields(), &checks); !s.ok()) return s;
      for (const auto& text : w.update_mask().field_paths()) {
        std::string why;
        auto p = ParseFieldPath(text, &why);
        if (!p) return Invalid("Invalid field path in the update mask: \"" + text + "\": " + why + ".");
        // "__name__" names a field that no document has: the mask deletes nothing.
        if (!p->IsDocumentName())
          for (const auto& s : p->segments)
            if (!ValidFieldName(s))
              return Invalid("Invalid field name in the update mask: \"" + text + "\".");
        if (const Value* v = LookupField(w.update().fields(), *p); v && HasEmptyName(*v))
          return Invalid("Invalid field name \"\" under \"" + text + "\".");
        out->mask.push_back(std::move(*p));
      }
      break;
    }
    default: return Invalid("A write has no operation set.");
  }
  if (auto s = CheckWritablePath(out->path); !s.ok()) return s;
  if (auto s = CheckTransforms(*transforms, &out->transforms, &checks); !s.ok()) return s;
  out->cut_times = checks.has_nanos;
  return grpc::Status::OK;
}

grpc::Status ApplyWrite(const DatabaseName& db, const fsv1::Write& w, const CheckedWrite& checked,
                        const DocPtr& current, int64_t commit_us, DocPtr* out, fsv1::WriteResult* result) {
  const std::string& path = checked.path;
  if (w.has_current_document()) {
    if (auto s = CheckPrecondition(w.current_document(), current, db.Full(path)); !s.ok()) return s;
  }
  if (w.operation_case() == fsv1::Write::kDelete) {
    out->reset();
    return grpc::Status::OK;
  }

  auto doc = std::make_shared<StoredDoc>();
  doc->path = path;
  doc->create_us = current ? current->create_us : commit_us;
  doc->update_us = commit_us;
  if (w.operation_case() == fsv1::Write::kUpdate && !w.has_update_mask()) {
    doc->fields = w.update().fields();
  } else {
    if (current) doc->fields = current->fields;
    for (const auto& p : checked.mask) {
      if (const Value* v = LookupField(w.update().fields(), p))
        SetField(&doc->fields, p, *v);
      else
        DeleteField(&doc->fields, p);
    }
  }
  if (checked.cut_times) TruncateTimes(&doc->fields);

  const auto& transforms = w.operation_case() == fsv1::Write::kTransform ? w.transform().field_transforms()
                                                                         : w.update_transforms();
  for (int i = 0; i < transforms.size(); ++i)
    *result->add_transform_results() =
        ApplyTransform(transforms[i], checked.transforms[static_cast<size_t>(i)], commit_us,
                       checked.cut_times, &doc->fields);
  if (DocumentSize(path, doc->fields) > kMaxDocumentBytes)
    return Invalid("Document " + db.Full(path) + " is larger than the limit of 1 MiB (1,048,576 bytes).");
  *out = std::move(doc);
  return grpc::Status::OK;
}

}  // namespace vantor::cloud
