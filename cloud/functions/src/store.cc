/*
 * Turns short document paths and plain values into Firestore protobuf requests, passes them to the
 * in-process server and maps its status codes back to results or FnError. The builders only
 * assemble a write; nothing is stored until it goes through CommitPlain or is returned from the
 * body given to Transaction. Inside such a body, reads belong to the transaction only if its id is
 * handed to Get and Query. An ABORTED read leaves them as an FnError, which Transaction catches to
 * roll back and run the body again.
 */
#include "store.h"

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <thread>

#include "vantor/cloud/server.h"

namespace vantor::cloud::functions {

Value S(const std::string& s) {
  Value v;
  v.set_string_value(s);
  return v;
}
Value B(bool b) {
  Value v;
  v.set_boolean_value(b);
  return v;
}
Value I(int64_t i) {
  Value v;
  v.set_integer_value(i);
  return v;
}
Value D(double d) {
  Value v;
  v.set_double_value(d);
  return v;
}
Value NullValue() {
  Value v;
  v.set_null_value(google::protobuf::NULL_VALUE);
  return v;
}
// Selecting the array before the loop makes an empty vector an empty array value instead of a
// value with no type set. MapValue does the same for maps.
Value Array(const std::vector<Value>& items) {
  Value v;
  auto* a = v.mutable_array_value();
  for (const auto& i : items) *a->add_values() = i;
  return v;
}
Value MapValue(const Fields& fields) {
  Value v;
  auto* m = v.mutable_map_value()->mutable_fields();
  for (const auto& [k, f] : fields) (*m)[k] = f;
  return v;
}

// The pointer refers into `doc`, so it must not outlive the document or be kept across a change to
// its fields.
const Value* Field(const fsv1::Document& doc, const std::string& name) {
  auto it = doc.fields().find(name);
  return it == doc.fields().end() ? nullptr : &it->second;
}
// A stored null or number gives the fallback, while a stored empty string is returned as it is.
std::string Str(const fsv1::Document& doc, const std::string& name, const std::string& fallback) {
  const Value* v = Field(doc, name);
  return v && v->value_type_case() == Value::kStringValue ? v->string_value() : fallback;
}
bool IsTrue(const fsv1::Document& doc, const std::string& name) {
  const Value* v = Field(doc, name);
  return v && v->value_type_case() == Value::kBooleanValue && v->boolean_value();
}
// An explicit null counts as present here, although Str and IsTrue treat it like a missing field.
bool HasField(const fsv1::Document& doc, const std::string& name) { return Field(doc, name) != nullptr; }
bool ArrayHasString(const fsv1::Document& doc, const std::string& name, const std::string& s) {
  const Value* v = Field(doc, name);
  if (!v || v->value_type_case() != Value::kArrayValue) return false;
  for (const auto& e : v->array_value().values())
    if (e.value_type_case() == Value::kStringValue && e.string_value() == s) return true;
  return false;
}
std::string DocId(const fsv1::Document& doc) {
  auto slash = doc.name().rfind('/');
  return slash == std::string::npos ? doc.name() : doc.name().substr(slash + 1);
}

namespace {

// Splits "a.b.c" (the functions use only simple segments).
std::vector<std::string> Segments(const std::string& path) {
  // The result holds at least one segment, even for an empty path, and WriteBuilder::Field relies
  // on that when it calls back().
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    auto dot = path.find('.', start);
    out.push_back(path.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return out;
}

bool Masked(const fsv1::Write& w) { return w.has_update_mask(); }

}  // namespace

// Walks the dotted name through nested maps, creating them on the way: Field("a.b", v) stores {a:
// {b: v}}. In a masked write the mask receives "a.b" and not "a", so other keys under `a` in the
// stored document stay.
WriteBuilder& WriteBuilder::Field(const std::string& name, const Value& v) {
  auto segs = Segments(name);
  auto* fields = w.mutable_update()->mutable_fields();
  for (size_t i = 0; i + 1 < segs.size(); ++i) {
    Value& m = (*fields)[segs[i]];
    if (m.value_type_case() != Value::kMapValue) m.mutable_map_value();
    fields = m.mutable_map_value()->mutable_fields();
  }
  (*fields)[segs.back()] = v;
  // Set and Create carry no mask, which makes them replace the whole document; adding a path to
  // them would turn them into partial writes.
  if (Masked(w)) w.mutable_update_mask()->add_field_paths(name);
  return *this;
}

// The time is a transform beside the field data, filled in by the server when it handles the
// request, so the field is not listed in the mask.
WriteBuilder& WriteBuilder::ServerTime(const std::string& field) {
  auto* t = w.add_update_transforms();
  t->set_field_path(field);
  t->set_set_to_server_value(fsv1::DocumentTransform::FieldTransform::REQUEST_TIME);
  return *this;
}

WriteBuilder& WriteBuilder::ArrayUnion(const std::string& field, const std::vector<Value>& items) {
  auto* t = w.add_update_transforms();
  t->set_field_path(field);
  for (const auto& i : items) *t->mutable_append_missing_elements()->add_values() = i;
  return *this;
}

WriteBuilder& WriteBuilder::ArrayRemove(const std::string& field, const std::vector<Value>& items) {
  auto* t = w.add_update_transforms();
  t->set_field_path(field);
  for (const auto& i : items) *t->mutable_remove_all_from_array()->add_values() = i;
  return *this;
}

// Start from Update or Merge: this call creates a mask where there is none, and fields set earlier
// on an unmasked builder would then be missing from it.
WriteBuilder& WriteBuilder::Remove(const std::string& field_path) {
  w.mutable_update_mask()->add_field_paths(field_path);
  return *this;
}

Store::Store(Server& server, std::string project_id)
    : server_(server), db_("projects/" + project_id + "/databases/(default)"), root_(db_ + "/documents") {}

// An empty path names the documents root, the parent Query needs for a top-level collection.
std::string Store::Name(const std::string& path) const { return path.empty() ? root_ : root_ + "/" + path; }

WriteBuilder Store::Set(const std::string& path) const {
  WriteBuilder b;
  b.w.mutable_update()->set_name(Name(path));
  return b;
}
WriteBuilder Store::Create(const std::string& path) const {
  WriteBuilder b = Set(path);
  b.w.mutable_current_document()->set_exists(false);
  return b;
}
WriteBuilder Store::Update(const std::string& path) const {
  WriteBuilder b = Merge(path);
  b.w.mutable_current_document()->set_exists(true);
  return b;
}
WriteBuilder Store::Merge(const std::string& path) const {
  WriteBuilder b = Set(path);
  // Touching the mask creates it empty. Field tests for its presence, so without this line no
  // paths would be recorded and the write would replace the document.
  b.w.mutable_update_mask();
  return b;
}
fsv1::Write Store::Delete(const std::string& path) const {
  fsv1::Write w;
  w.set_delete_(Name(path));
  return w;
}

std::optional<fsv1::Document> Store::Get(const std::string& path, const std::string& txn) const {
  fsv1::GetDocumentRequest req;
  req.set_name(Name(path));
  if (!txn.empty()) req.set_transaction(txn);
  fsv1::Document doc;
  auto s = server_.GetDocument(req, &doc);
  if (s.error_code() == grpc::StatusCode::NOT_FOUND) return std::nullopt;
  // Kept apart from other failures because Transaction retries on exactly this status.
  if (s.error_code() == grpc::StatusCode::ABORTED) throw FnError("ABORTED", s.error_message());
  if (!s.ok()) {
    std::cerr << "vantor-cloud functions: read failed: " << s.error_message() << "\n";
    Internal();
  }
  return doc;
}

std::vector<fsv1::Document> Store::Query(const std::string& parent_path, const std::string& collection_id,
                                         const std::vector<Eq>& filters, bool all_descendants,
                                         const std::string& txn) const {
  fsv1::RunQueryRequest req;
  req.set_parent(Name(parent_path));
  if (!txn.empty()) req.set_transaction(txn);
  auto* q = req.mutable_structured_query();
  auto* from = q->add_from();
  from->set_collection_id(collection_id);
  from->set_all_descendants(all_descendants);
  using FF = fsv1::StructuredQuery::FieldFilter;
  auto fill = [](fsv1::StructuredQuery::Filter* f, const Eq& e) {
    auto* ff = f->mutable_field_filter();
    ff->mutable_field()->set_field_path(e.field);
    ff->set_op(e.array_contains ? FF::ARRAY_CONTAINS : FF::EQUAL);
    *ff->mutable_value() = e.value;
  };
  // One filter stands alone, several are joined with AND, and with none the `where` part stays
  // unset, so the whole collection matches.
  if (filters.size() == 1) {
    fill(q->mutable_where(), filters[0]);
  } else if (filters.size() > 1) {
    auto* c = q->mutable_where()->mutable_composite_filter();
    c->set_op(fsv1::StructuredQuery::CompositeFilter::AND);
    for (const auto& e : filters) fill(c->add_filters(), e);
  }
  std::vector<fsv1::RunQueryResponse> responses;
  auto s = server_.RunQuery(req, &responses);
  if (s.error_code() == grpc::StatusCode::ABORTED) throw FnError("ABORTED", s.error_message());
  if (!s.ok()) {
    std::cerr << "vantor-cloud functions: query failed: " << s.error_message() << "\n";
    Internal();
  }
  std::vector<fsv1::Document> out;
  for (auto& r : responses)
    if (r.has_document()) out.push_back(std::move(*r.mutable_document()));
  return out;
}

// False covers every failure; `precondition_failed` tells a missing, existing or changed document
// from a database fault. An expected precondition failure is logged only when the caller did not
// ask for that flag.
bool Store::CommitPlain(const std::vector<fsv1::Write>& writes, bool* precondition_failed) const {
  fsv1::CommitRequest req;
  req.set_database(db_);
  for (const auto& w : writes) *req.add_writes() = w;
  fsv1::CommitResponse resp;
  auto s = server_.Commit(req, &resp);
  if (precondition_failed)
    *precondition_failed = s.error_code() == grpc::StatusCode::FAILED_PRECONDITION ||
                           s.error_code() == grpc::StatusCode::NOT_FOUND ||
                           s.error_code() == grpc::StatusCode::ALREADY_EXISTS;
  if (!s.ok() && !(precondition_failed && *precondition_failed))
    std::cerr << "vantor-cloud functions: commit failed: " << s.error_message() << "\n";
  return s.ok();
}

// The body may run up to ten times, so it must compute its writes afresh from its own reads, reset
// whatever it captured, and leave outside effects until this call returns.
void Store::Transaction(const std::function<std::vector<fsv1::Write>(const std::string& txn)>& body) const {
  constexpr int kAttempts = 10;
  // The wait before the second try is below 2,000 microseconds and the bound doubles up to 64,000
  // from the seventh try on, so the nine possible waits together stay under 318 milliseconds.
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // After a conflict, wait a random moment that grows with each attempt, so that calls
    // racing for the same record do not collide again in step.
    if (attempt > 0)
      std::this_thread::sleep_for(
          std::chrono::microseconds(randombytes_uniform(1000u << std::min(attempt, 6))));
    fsv1::BeginTransactionRequest begin;
    begin.set_database(db_);
    fsv1::BeginTransactionResponse began;
    if (auto s = server_.BeginTransaction(begin, &began); !s.ok()) {
      std::cerr << "vantor-cloud functions: cannot begin a transaction: " << s.error_message() << "\n";
      Internal();
    }
    const std::string& txn = began.transaction();
    auto rollback = [&] {
      fsv1::RollbackRequest r;
      r.set_database(db_);
      r.set_transaction(txn);
      (void)server_.Rollback(r);
    };
    std::vector<fsv1::Write> writes;
    try {
      writes = body(txn);
    } catch (const FnError& e) {
      rollback();
      // This also retries when the body itself raises ABORTED, not just when a read does.
      if (e.status == "ABORTED") continue;
      throw;
    } catch (...) {
      // Exceptions of other types need the rollback too, or the transaction would stay open on the
      // server.
      rollback();
      throw;
    }
    fsv1::CommitRequest req;
    req.set_database(db_);
    req.set_transaction(txn);
    for (const auto& w : writes) *req.add_writes() = w;
    fsv1::CommitResponse resp;
    auto s = server_.Commit(req, &resp);
    if (s.ok()) return;
    if (s.error_code() == grpc::StatusCode::ABORTED) continue;
    // A precondition set by one of the writes did not hold. The caller sees ABORTED, yet there is
    // no retry, because this is raised outside the try block above.
    if (s.error_code() == grpc::StatusCode::FAILED_PRECONDITION ||
        s.error_code() == grpc::StatusCode::NOT_FOUND || s.error_code() == grpc::StatusCode::ALREADY_EXISTS)
      Fail("ABORTED", "The record changed while the call ran. Try again.");
    std::cerr << "vantor-cloud functions: commit failed: " << s.error_message() << "\n";
    Internal();
  }
  Fail("ABORTED", "Too much contention on these records. Try again.");
}

std::string RandomId(size_t length) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  out.reserve(length);
  // Subtracting one leaves out the terminating NUL, so the index runs over 62 characters without
  // bias; 20 of them give about 119 random bits.
  for (size_t i = 0; i < length; ++i) out.push_back(kChars[randombytes_uniform(sizeof(kChars) - 1)]);
  return out;
}

}  // namespace vantor::cloud::functions
