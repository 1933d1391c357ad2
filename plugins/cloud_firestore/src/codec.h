// Between the module's Qt values and the database's wire messages: values, documents, field
// paths, writes, queries, status codes, and the order in which the database sorts values.
#pragma once

#include <google/firestore/v1/firestore.pb.h>
#include <grpcpp/support/status.h>

#include <string>

#include "vantor/firestore/firestore.h"

namespace vantor::firestore::detail {

namespace fsv1 = google::firestore::v1;

// The database's resource names.
struct DatabaseName {
  std::string project;
  std::string database = "(default)";

  std::string name() const { return "projects/" + project + "/databases/" + database; }
  std::string root() const { return name() + "/documents"; }
  std::string full(const QString& path) const { return root() + "/" + path.toStdString(); }
  // The path of a full document name below the root; empty when it is not one of ours.
  QString relative(const std::string& name) const;
};

// Throws FirestoreException("invalid-argument") for what cannot be written.
fsv1::Value encodeValue(const QVariant& value, const DatabaseName& db);
QVariant decodeValue(const fsv1::Value& value, const DatabaseName& db);
QVariantMap decodeFields(const google::protobuf::Map<std::string, fsv1::Value>& fields,
                         const DatabaseName& db);
DocumentSnapshot decodeDocument(const fsv1::Document& doc, const DatabaseName& db);
DocumentSnapshot missingDocument(const DocumentReference& ref);

std::string encodeFieldPath(const FieldPath& path);

// Throws FirestoreException("invalid-argument") for a bad reference or value.
fsv1::Write encodeWrite(const WriteBatch::Write& write, const DatabaseName& db);

// The parent resource of the query and its structured form.
struct EncodedQuery {
  std::string parent;
  fsv1::StructuredQuery query;
};
EncodedQuery encodeQuery(const Query& query, const DatabaseName& db);
void checkDocument(const DocumentReference& ref);

// The database's order of values: by type, then within the type.
int compareValues(const fsv1::Value& a, const fsv1::Value& b);
// A query's orderings, prepared for sorting its result: each field's names, and its direction.
struct DocumentOrder {
  struct Key {
    std::vector<std::string> field;  // empty: the document's name
    bool descending = false;
  };
  std::vector<Key> keys;
  explicit DocumentOrder(const Query& query);
  // Whether `a` comes before `b`: by the orderings, then by name (in the last direction).
  bool operator()(const fsv1::Document& a, const fsv1::Document& b) const;
};
bool sameDocument(const fsv1::Document& a, const fsv1::Document& b);

QString codeName(grpc::StatusCode code);
FirestoreException toException(const grpc::Status& status);
// Codes after which a listener cannot expect success by trying again.
bool isPermanent(grpc::StatusCode code);

}  // namespace vantor::firestore::detail
