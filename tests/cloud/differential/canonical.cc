#include "canonical.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace difftest {
namespace {

constexpr size_t kShown = 48;  // longer strings and bytes are summarised

uint64_t Fnv1a(const std::string& s) {
  uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

std::string Hex(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string Quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

std::string Summary(const std::string& s, bool bytes) {
  char tail[64];
  std::snprintf(tail, sizeof tail, "…(%zu bytes, fnv %016llx)", s.size(),
                static_cast<unsigned long long>(Fnv1a(s)));
  std::string head = s.substr(0, bytes ? kShown / 2 : kShown);
  return (bytes ? Hex(head) : Quoted(head)) + tail;
}

std::string Double(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

}  // namespace

std::string CommitLog::Label(const google::protobuf::Timestamp& t, bool value) const {
  if (t.seconds() == 0 && t.nanos() == 0) return "";
  auto stamp = [&]() -> std::string {
    for (const auto& [at, k] : stamps_)
      if (at.seconds() == t.seconds() && at.nanos() == t.nanos())
        return "@c" + std::to_string(k) + "'s server time";
    return "";
  };
  if (value)
    if (std::string label = stamp(); !label.empty()) return label;
  for (size_t i = 0; i < times_.size(); ++i)
    if (times_[i].seconds() == t.seconds() && times_[i].nanos() == t.nanos())
      return "@c" + std::to_string(i + 1);
  return stamp();
}

std::string RenderTime(const google::protobuf::Timestamp& t, const CommitLog* log, bool value) {
  if (log)
    if (std::string label = log->Label(t, value); !label.empty()) return label;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%lld.%09d", static_cast<long long>(t.seconds()), t.nanos());
  return buf;
}

std::string RenderValue(const fsv1::Value& v, const CommitLog* log) {
  switch (v.value_type_case()) {
    case fsv1::Value::kNullValue:
      return "null";
    case fsv1::Value::kBooleanValue:
      return v.boolean_value() ? "true" : "false";
    case fsv1::Value::kIntegerValue:
      return "int:" + std::to_string(v.integer_value());
    case fsv1::Value::kDoubleValue:
      return "double:" + Double(v.double_value());
    case fsv1::Value::kTimestampValue:
      return "time:" + RenderTime(v.timestamp_value(), log, true);
    case fsv1::Value::kStringValue:
      return v.string_value().size() > kShown ? "string:" + Summary(v.string_value(), false)
                                              : Quoted(v.string_value());
    case fsv1::Value::kBytesValue:
      return "bytes:" +
             (v.bytes_value().size() > kShown / 2 ? Summary(v.bytes_value(), true) : Hex(v.bytes_value()));
    case fsv1::Value::kReferenceValue:
      return "ref:" + v.reference_value();
    case fsv1::Value::kGeoPointValue:
      return "geo(" + Double(v.geo_point_value().latitude()) + "," + Double(v.geo_point_value().longitude()) +
             ")";
    case fsv1::Value::kArrayValue: {
      std::string out = "[";
      for (int i = 0; i < v.array_value().values_size(); ++i) {
        if (i) out += ", ";
        out += RenderValue(v.array_value().values(i), log);
      }
      return out + "]";
    }
    case fsv1::Value::kMapValue:
      return RenderFields(v.map_value().fields(), log);
    case fsv1::Value::VALUE_TYPE_NOT_SET:
      return "unset";
  }
  return "?";
}

std::string RenderFields(const google::protobuf::Map<std::string, fsv1::Value>& fields,
                         const CommitLog* log) {
  std::vector<const std::string*> keys;
  for (const auto& [k, unused] : fields) keys.push_back(&k);
  std::sort(keys.begin(), keys.end(), [](auto* a, auto* b) { return *a < *b; });
  std::string out = "{";
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i) out += ", ";
    out += (keys[i]->size() > kShown ? Summary(*keys[i], false) : Quoted(*keys[i])) + ": " +
           RenderValue(fields.at(*keys[i]), log);
  }
  return out + "}";
}

std::string RenderDocument(const fsv1::Document& d, const CommitLog* log) {
  std::string out = d.name() + " " + RenderFields(d.fields(), log);
  if (d.has_create_time()) out += " created " + RenderTime(d.create_time(), log);
  if (d.has_update_time()) out += " updated " + RenderTime(d.update_time(), log);
  return out;
}

std::string WithoutMessages(std::string answer) {
  for (size_t at = answer.find(" «"); at != std::string::npos; at = answer.find(" «", at)) {
    size_t end = answer.find("»", at);
    if (end == std::string::npos) break;
    answer.erase(at, end + std::string("»").size() - at);
  }
  return answer;
}

std::string CodeName(int code) {
  static const char* names[] = {
      "OK",        "CANCELLED",      "UNKNOWN",           "INVALID_ARGUMENT",   "DEADLINE_EXCEEDED",
      "NOT_FOUND", "ALREADY_EXISTS", "PERMISSION_DENIED", "RESOURCE_EXHAUSTED", "FAILED_PRECONDITION",
      "ABORTED",   "OUT_OF_RANGE",   "UNIMPLEMENTED",     "INTERNAL",           "UNAVAILABLE",
      "DATA_LOSS", "UNAUTHENTICATED"};
  if (code >= 0 && code < static_cast<int>(std::size(names))) return names[code];
  return "code " + std::to_string(code);
}

std::string RenderStatus(const grpc::Status& s) {
  // VANTOR_DIFF_MESSAGES=1 shows the servers' messages too (they are not compared).
  static const bool messages = std::getenv("VANTOR_DIFF_MESSAGES") != nullptr;
  if (messages && !s.ok()) return CodeName(s.error_code()) + " «" + s.error_message() + "»";
  return CodeName(s.error_code());
}

}  // namespace difftest
