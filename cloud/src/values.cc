#include "values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace vantor::cloud {
namespace {

template <typename T>
int Cmp(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

int CompareBytes(std::string_view a, std::string_view b) {
  int c = a.compare(b);  // std::string_view compares as unsigned char
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Compares an integer with a double exactly; NaN is below every number.
int CompareIntDouble(int64_t i, double d) {
  if (std::isnan(d)) return 1;
  if (d < -9223372036854775808.0) return 1;
  if (d >= 9223372036854775808.0) return -1;
  double t = std::trunc(d);
  int64_t di = static_cast<int64_t>(t);
  if (i != di) return Cmp(i, di);
  return Cmp(0.0, d - t);
}

int CompareDoubles(double a, double b) {
  bool an = std::isnan(a), bn = std::isnan(b);
  if (an || bn) return an && bn ? 0 : (an ? -1 : 1);
  return Cmp(a, b);
}

int CompareNumbers(const Value& a, const Value& b) {
  bool ai = a.value_type_case() == Value::kIntegerValue;
  bool bi = b.value_type_case() == Value::kIntegerValue;
  if (ai && bi) return Cmp(a.integer_value(), b.integer_value());
  if (!ai && !bi) return CompareDoubles(a.double_value(), b.double_value());
  if (ai) return CompareIntDouble(a.integer_value(), b.double_value());
  return -CompareIntDouble(b.integer_value(), a.double_value());
}

int CompareArrays(const fsv1::ArrayValue& a, const fsv1::ArrayValue& b) {
  const auto& x = a.values();
  const auto& y = b.values();
  int n = std::min(x.size(), y.size());
  for (int i = 0; i < n; ++i)
    if (int c = CompareValues(x[i], y[i])) return c;
  return Cmp(x.size(), y.size());
}

std::vector<const FieldMap::value_type*> SortedEntries(const FieldMap& m) {
  std::vector<const FieldMap::value_type*> out;
  out.reserve(m.size());
  for (const auto& e : m) out.push_back(&e);
  std::sort(out.begin(), out.end(), [](auto* x, auto* y) { return x->first < y->first; });
  return out;
}

int CompareMaps(const FieldMap& a, const FieldMap& b) {
  auto ea = SortedEntries(a), eb = SortedEntries(b);
  size_t n = std::min(ea.size(), eb.size());
  for (size_t i = 0; i < n; ++i) {
    if (int c = CompareBytes(ea[i]->first, eb[i]->first)) return c;
    if (int c = CompareValues(ea[i]->second, eb[i]->second)) return c;
  }
  return Cmp(ea.size(), eb.size());
}

void AppendSized(char tag, std::string_view s, std::string* out) {
  out->push_back(tag);
  out->append(std::to_string(s.size()));
  out->push_back(':');
  out->append(s);
}

}  // namespace

int TypeRank(const Value& v) {
  switch (v.value_type_case()) {
    case Value::kNullValue: return 0;
    case Value::kBooleanValue: return 1;
    case Value::kIntegerValue:
    case Value::kDoubleValue: return 2;
    case Value::kTimestampValue: return 3;
    case Value::kStringValue: return 4;
    case Value::kBytesValue: return 5;
    case Value::kReferenceValue: return 6;
    case Value::kGeoPointValue: return 7;
    case Value::kArrayValue: return 8;
    case Value::kMapValue: return IsVector(v) ? 9 : 10;
    default: return 0;  // validation rejects unset values before they get here
  }
}

bool IsVector(const Value& v) {
  if (v.value_type_case() != Value::kMapValue) return false;
  const auto& fields = v.map_value().fields();
  if (fields.size() != 2) return false;
  auto type = fields.find("__type__");
  if (type == fields.end() || type->second.value_type_case() != Value::kStringValue ||
      type->second.string_value() != "__vector__")
    return false;
  auto value = fields.find("value");
  return value != fields.end() && value->second.value_type_case() == Value::kArrayValue;
}

std::optional<int64_t> IntegerId(std::string_view s) {
  if (s.size() < 7 || s.compare(0, 4, "__id") != 0 || s.compare(s.size() - 2, 2, "__") != 0)
    return std::nullopt;
  std::string_view digits = s.substr(4, s.size() - 6);
  std::string_view magnitude = !digits.empty() && digits[0] == '-' ? digits.substr(1) : digits;
  if (magnitude.empty() || magnitude[0] < '1' || magnitude[0] > '9') return std::nullopt;  // no 0, 007, +5
  int64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

bool IsNaN(const Value& v) {
  return v.value_type_case() == Value::kDoubleValue && std::isnan(v.double_value());
}

bool IsNull(const Value& v) { return v.value_type_case() == Value::kNullValue; }

int CompareValues(const Value& a, const Value& b) {
  // Values of one kind need no ranks, except maps (a vector is a map of its own rank).
  int ra = 0;
  if (a.value_type_case() != b.value_type_case() || a.value_type_case() == Value::kMapValue) {
    ra = TypeRank(a);
    const int rb = TypeRank(b);
    if (ra != rb) return Cmp(ra, rb);
  }
  switch (a.value_type_case()) {
    case Value::kNullValue: return 0;
    case Value::kBooleanValue: return Cmp(a.boolean_value(), b.boolean_value());
    case Value::kIntegerValue:
    case Value::kDoubleValue: return CompareNumbers(a, b);
    case Value::kTimestampValue:
      if (int c = Cmp(a.timestamp_value().seconds(), b.timestamp_value().seconds())) return c;
      return Cmp(a.timestamp_value().nanos(), b.timestamp_value().nanos());
    case Value::kStringValue: return CompareBytes(a.string_value(), b.string_value());
    case Value::kBytesValue: return CompareBytes(a.bytes_value(), b.bytes_value());
    case Value::kReferenceValue: return CompareDocumentPaths(a.reference_value(), b.reference_value());
    case Value::kGeoPointValue:
      if (int c = CompareDoubles(a.geo_point_value().latitude(), b.geo_point_value().latitude())) return c;
      return CompareDoubles(a.geo_point_value().longitude(), b.geo_point_value().longitude());
    case Value::kArrayValue: return CompareArrays(a.array_value(), b.array_value());
    case Value::kMapValue:
      if (ra == 9) {  // vectors: the shorter first, then element by element
        const auto& x = a.map_value().fields().at("value").array_value();
        const auto& y = b.map_value().fields().at("value").array_value();
        if (int c = Cmp(x.values_size(), y.values_size())) return c;
        return CompareArrays(x, y);
      }
      return CompareMaps(a.map_value().fields(), b.map_value().fields());
    default: return 0;
  }
}

void AppendCanonicalKey(const Value& v, std::string* out) {
  switch (v.value_type_case()) {
    case Value::kNullValue: out->push_back('n'); break;
    case Value::kBooleanValue: out->append(v.boolean_value() ? "b1" : "b0"); break;
    case Value::kIntegerValue:
      out->push_back('i');
      out->append(std::to_string(v.integer_value()));
      out->push_back(';');
      break;
    case Value::kDoubleValue: {
      double d = v.double_value();
      if (std::isnan(d)) {
        out->push_back('N');
      } else if (std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
        out->push_back('i');  // integral doubles share the key of the equal integer
        out->append(std::to_string(static_cast<int64_t>(d)));
        out->push_back(';');
      } else {
        char bits[sizeof d];
        std::memcpy(bits, &d, sizeof d);
        AppendSized('d', std::string_view(bits, sizeof bits), out);
      }
      break;
    }
    case Value::kTimestampValue:
      out->push_back('t');
      out->append(std::to_string(v.timestamp_value().seconds()));
      out->push_back('.');
      out->append(std::to_string(v.timestamp_value().nanos()));
      out->push_back(';');
      break;
    case Value::kStringValue: AppendSized('s', v.string_value(), out); break;
    case Value::kBytesValue: AppendSized('y', v.bytes_value(), out); break;
    case Value::kReferenceValue: AppendSized('r', v.reference_value(), out); break;
    case Value::kGeoPointValue: {
      double ll[2] = {v.geo_point_value().latitude(), v.geo_point_value().longitude()};
      AppendSized('g', std::string_view(reinterpret_cast<const char*>(ll), sizeof ll), out);
      break;
    }
    case Value::kArrayValue:
      out->push_back('[');
      for (const auto& e : v.array_value().values()) AppendCanonicalKey(e, out);
      out->push_back(']');
      break;
    case Value::kMapValue:
      out->push_back('{');
      for (const auto* e : SortedEntries(v.map_value().fields())) {
        AppendSized('k', e->first, out);
        AppendCanonicalKey(e->second, out);
      }
      out->push_back('}');
      break;
    default: out->push_back('?'); break;
  }
}

int CompareDocumentPaths(std::string_view a, std::string_view b) {
  constexpr auto npos = std::string_view::npos;
  while (true) {
    if (a.empty() || b.empty()) return a.empty() && b.empty() ? 0 : (a.empty() ? -1 : 1);
    size_t ia = a.find('/'), ib = b.find('/');
    std::string_view sa = a.substr(0, ia), sb = b.substr(0, ib);
    auto na = IntegerId(sa), nb = IntegerId(sb);
    if (na || nb) {
      if (!na || !nb) return na ? -1 : 1;  // integer ids before the others
      if (int c = Cmp(*na, *nb)) return c;
    } else if (int c = CompareBytes(sa, sb)) {
      return c;
    }
    a = ia == npos ? std::string_view() : a.substr(ia + 1);
    b = ib == npos ? std::string_view() : b.substr(ib + 1);
  }
}

void ToTimestamp(int64_t micros, google::protobuf::Timestamp* out) {
  int64_t s = micros / 1000000, us = micros % 1000000;
  if (us < 0) {
    us += 1000000;
    s -= 1;
  }
  out->set_seconds(s);
  out->set_nanos(static_cast<int32_t>(us * 1000));
}

int64_t FromTimestamp(const google::protobuf::Timestamp& t) {
  return t.seconds() * 1000000 + t.nanos() / 1000;
}

}  // namespace vantor::cloud
