// Documents for the functions: reads, queries and atomic commits through the server's
// in-process API, and short builders for values and writes.
#pragma once

#include <google/firestore/v1/firestore.pb.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "errors.h"

namespace vantor::cloud {
class Server;
}

namespace vantor::cloud::functions {

namespace fsv1 = google::firestore::v1;
using fsv1::Value;
using Fields = std::map<std::string, Value>;

// ---- values ----
Value S(const std::string& s);
Value B(bool b);
Value I(int64_t i);
Value D(double d);
Value NullValue();
Value Array(const std::vector<Value>& items);
Value MapValue(const Fields& fields);

// ---- reading fields (absent or of another type: the default) ----
const Value* Field(const fsv1::Document& doc, const std::string& name);
std::string Str(const fsv1::Document& doc, const std::string& name, const std::string& fallback = "");
bool IsTrue(const fsv1::Document& doc, const std::string& name);
bool HasField(const fsv1::Document& doc, const std::string& name);
bool ArrayHasString(const fsv1::Document& doc, const std::string& name, const std::string& s);
// The document id (last path segment) of a full resource name.
std::string DocId(const fsv1::Document& doc);

// ---- writes ----
struct WriteBuilder {
  fsv1::Write w;
  WriteBuilder& Field(const std::string& name, const Value& v);
  WriteBuilder& ServerTime(const std::string& field);
  WriteBuilder& ArrayUnion(const std::string& field, const std::vector<Value>& items);
  WriteBuilder& ArrayRemove(const std::string& field, const std::vector<Value>& items);
  // Field paths to delete in an update (listed in the mask, absent from the data).
  WriteBuilder& Remove(const std::string& field_path);
  operator fsv1::Write() const { return w; }
};

class Store {
 public:
  Store(Server& server, std::string project_id);

  std::string Name(const std::string& path) const;

  // Whole document replaced (or created).
  WriteBuilder Set(const std::string& path) const;
  // Document must not exist yet.
  WriteBuilder Create(const std::string& path) const;
  // Only the given fields change; the document must exist.
  WriteBuilder Update(const std::string& path) const;
  // Only the given fields change; the document is created when missing.
  WriteBuilder Merge(const std::string& path) const;
  fsv1::Write Delete(const std::string& path) const;

  // A read inside the current transaction (when one is open on this thread's runner) or on
  // its own. Throws FnError(INTERNAL) when the database fails.
  std::optional<fsv1::Document> Get(const std::string& path, const std::string& txn = "") const;
  // All documents of the collection `collection_path` (or, with all_descendants, of every
  // collection with that id) matching the equality filters.
  struct Eq {
    std::string field;
    Value value;
    bool array_contains = false;
  };
  std::vector<fsv1::Document> Query(const std::string& parent_path, const std::string& collection_id,
                                    const std::vector<Eq>& filters, bool all_descendants = false,
                                    const std::string& txn = "") const;

  // Commits `writes` atomically (no transaction). A failed precondition answers false.
  bool CommitPlain(const std::vector<fsv1::Write>& writes, bool* precondition_failed = nullptr) const;

  // Runs `body` in a transaction: it reads with the given id and returns the writes to commit.
  // Retried when another commit changed what it read; FnError from `body` rolls back and
  // passes through. The writes are committed atomically.
  void Transaction(const std::function<std::vector<fsv1::Write>(const std::string& txn)>& body) const;

 private:
  Server& server_;
  std::string db_;
  std::string root_;
};

// A random document identifier (20 letters and digits), as the document database makes them.
std::string RandomId(size_t length = 20);

}  // namespace vantor::cloud::functions
