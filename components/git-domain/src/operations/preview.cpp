#include "git_domain/operations/preview.hpp"

namespace git_domain::operations {

bool same_plan(const OperationPreview& a, const OperationPreview& b) {
  // Compare through copies so neither caller's identifier is touched.
  OperationPreview left = a;
  OperationPreview right = b;
  left.operation_id.reset();
  right.operation_id.reset();
  return left == right;
}

}  // namespace git_domain::operations
