// Argument checking for the functions: typed reads of the call's `data` with length and
// value limits, and the text rules of identities.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace vantor::cloud::functions {

// Number of Unicode code points of a valid UTF-8 text.
size_t CodePoints(const std::string& s);
std::string Trim(const std::string& s);
// True when the text holds control characters other than line breaks and tabs.
bool HasControlChars(const std::string& s, bool allow_newlines);
bool IsGovernorate(const std::string& s);
// A document identifier a client may name: 1 to 128 bytes, no "/", not "." or "..", not
// reserved ("__...__").
bool IsDocumentId(const std::string& s);
// "dev_" and 64 lower-case hexadecimal digits.
bool IsDeviceId(const std::string& s);
// A storage path without empty, "." or ".." segments and without a backslash.
bool IsSafeObjectPath(const std::string& s);

// Reads the call's arguments. Every failure is INVALID_ARGUMENT naming the argument.
class Args {
 public:
  explicit Args(const nlohmann::json& data);
  const nlohmann::json& Get(const char* key) const;  // null when absent
  bool Has(const char* key) const;
  // A text, trimmed, of `min`..`max` code points, without control characters.
  std::string Text(const char* key, size_t min, size_t max, bool allow_newlines = false) const;
  bool Bool(const char* key) const;
  int64_t Int(const char* key, int64_t min, int64_t max) const;
  std::optional<int64_t> OptionalInt(const char* key, int64_t min, int64_t max) const;
  double Number(const char* key, double min, double max) const;
  const nlohmann::json& Object(const char* key) const;

 private:
  const nlohmann::json& data_;
};

// Decodes standard Base64 (with padding, no line breaks); nullopt when it is not that.
std::optional<std::string> DecodeBase64(const std::string& text, size_t max_bytes);
// The content type of an image judged by its first bytes: JPEG, PNG or WebP; empty otherwise.
std::string SniffImageType(const std::string& bytes);
std::string ExtensionFor(const std::string& content_type);

// ISO-8601 UTC text with milliseconds: 2026-12-17T05:40:00.000Z.
std::string IsoUtc(std::chrono::system_clock::time_point t);

}  // namespace vantor::cloud::functions
