#include "paths.h"

#include <algorithm>
#include <vector>

#include "values.h"

namespace vantor::cloud {
namespace {

std::vector<std::string_view> Split(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t i = s.find('/', start);
    out.push_back(s.substr(start, i == std::string_view::npos ? std::string_view::npos : i - start));
    if (i == std::string_view::npos) break;
    start = i + 1;
  }
  return out;
}

grpc::Status Invalid(std::string message) {
  return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, std::move(message));
}

// The relative path after "<db>/documents"; false when `name` lies outside it.
bool Relative(const DatabaseName& db, std::string_view name, std::string_view* rel) {
  std::string root = db.DocumentsRoot();
  if (name.substr(0, root.size()) != root) return false;
  name.remove_prefix(root.size());
  if (name.empty()) {
    *rel = name;
    return true;
  }
  if (name[0] != '/') return false;
  *rel = name.substr(1);
  return true;
}

// Collection ids at even positions, document ids at odd ones.
grpc::Status CheckSegments(std::string_view rel, std::string_view name) {
  auto segments = Split(rel);
  for (size_t i = 0; i < segments.size(); ++i)
    if (!(i % 2 ? ValidDocumentId(segments[i]) : ValidCollectionId(segments[i])))
      return Invalid("Invalid resource name \"" + std::string(name) + "\": bad path segment.");
  return grpc::Status::OK;
}

bool Reserved(std::string_view id) {
  return id.size() >= 4 && id.substr(0, 2) == "__" && id.substr(id.size() - 2) == "__";
}

bool PlainId(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos;
}

}  // namespace

bool ValidCollectionId(std::string_view id) { return PlainId(id) && !Reserved(id); }

bool ValidDocumentId(std::string_view id) { return PlainId(id) && (!Reserved(id) || IntegerId(id)); }

grpc::Status CheckWritablePath(std::string_view path) {
  auto segments = Split(path);
  if (segments.size() > 2 * kMaxCollectionDepth)
    return Invalid("A document can be at most 100 collections deep.");
  for (auto seg : segments)
    if (seg.size() > kMaxIdBytes) return Invalid("A collection or document id is longer than 1,500 bytes.");
  return grpc::Status::OK;
}

const std::string& NameRules::Project(std::string_view named) const {
  if (const std::string* p = bound_.load(std::memory_order_acquire)) return *p;
  std::lock_guard lock(bind_mu_);
  if (const std::string* p = bound_.load(std::memory_order_relaxed)) return *p;
  project_id_.assign(named);  // the first project named is the one served from now on
  bound_.store(&project_id_, std::memory_order_release);
  return project_id_;
}

grpc::Status NameRules::ParseDatabase(std::string_view name, DatabaseName* out) const {
  auto parts = Split(name);
  if (parts.size() != 4 || parts[0] != "projects" || parts[2] != "databases" || parts[1].empty() ||
      parts[3].empty())
    return Invalid("Invalid database name \"" + std::string(name) + "\".");
  if (parts[1] != Project(parts[1]) || parts[3] != "(default)")
    return grpc::Status(grpc::StatusCode::NOT_FOUND,
                        "The database " + std::string(name) + " does not exist.");
  out->project = std::string(parts[1]);
  out->database = std::string(parts[3]);
  return grpc::Status::OK;
}

grpc::Status NameRules::DatabaseOf(std::string_view name, DatabaseName* out) const {
  // "projects/P/databases/D" is the first four segments.
  size_t cut = 0;
  for (int seen = 0; cut != std::string_view::npos && seen < 4; ++seen) {
    cut = name.find('/', seen == 0 ? 0 : cut + 1);
  }
  return ParseDatabase(cut == std::string_view::npos ? name : name.substr(0, cut), out);
}

grpc::Status ParseDocumentName(const DatabaseName& db, std::string_view name, std::string* path) {
  std::string_view rel;
  if (!Relative(db, name, &rel))
    return Invalid("Document name \"" + std::string(name) + "\" lies outside database \"" + db.Name() +
                   "\".");
  if (rel.empty() || Split(rel).size() % 2 != 0)
    return Invalid("Invalid document name \"" + std::string(name) +
                   "\": a document path has an even number of segments.");
  if (auto s = CheckSegments(rel, name); !s.ok()) return s;
  *path = std::string(rel);
  return grpc::Status::OK;
}

grpc::Status ParseParent(const DatabaseName& db, std::string_view name, std::string* path) {
  std::string_view rel;
  if (!Relative(db, name, &rel))
    return Invalid("Parent \"" + std::string(name) + "\" lies outside database \"" + db.Name() + "\".");
  if (!rel.empty()) {
    if (Split(rel).size() % 2 != 0)
      return Invalid("Invalid parent \"" + std::string(name) +
                     "\": it must name a document or the documents root.");
    if (auto s = CheckSegments(rel, name); !s.ok()) return s;
  }
  *path = std::string(rel);
  return grpc::Status::OK;
}

grpc::Status CheckReference(std::string_view name) {
  auto parts = Split(name);
  const size_t path = parts.size() - std::min<size_t>(parts.size(), 5);
  bool ok = parts.size() >= 7 && path % 2 == 0 && parts[0] == "projects" && !parts[1].empty() &&
            parts[2] == "databases" && !parts[3].empty() && parts[4] == "documents";
  for (size_t i = 5; ok && i < parts.size(); ++i)
    ok = (i - 5) % 2 ? ValidDocumentId(parts[i]) : ValidCollectionId(parts[i]);
  if (!ok) return Invalid("Invalid reference value \"" + std::string(name) + "\": it must name a document.");
  return grpc::Status::OK;
}

}  // namespace vantor::cloud
