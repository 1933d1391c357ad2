#include "core/functions/identity_token.h"

#include <utility>

namespace vantor {

namespace {

std::shared_ptr<IdentityTokenSource>& installedSource() {
  static std::shared_ptr<IdentityTokenSource> source;
  return source;
}

}  // namespace

void setIdentityTokenSource(std::shared_ptr<IdentityTokenSource> source) {
  installedSource() = std::move(source);
}

std::shared_ptr<IdentityTokenSource> identityTokenSource() { return installedSource(); }

}  // namespace vantor
