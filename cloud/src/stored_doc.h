// One stored document version, shared read-only between the cache, queries and listeners.
#pragma once

#include <memory>
#include <string>

#include "values.h"

namespace vantor::cloud {

struct StoredDoc {
  std::string path;  // relative to the documents root: "orders/o1"
  FieldMap fields;
  int64_t create_us = 0;
  int64_t update_us = 0;
};
using DocPtr = std::shared_ptr<const StoredDoc>;

}  // namespace vantor::cloud
