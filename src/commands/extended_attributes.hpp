#pragma once
// Carrying a file's extended attributes (its POSIX ACL, system.posix_acl_access, among them)
// over to the file that is about to replace it.

#include <expected>

namespace telva {

// Gives `to` exactly the extended attributes of `from`: each of `from`'s is set on `to` with
// the same value, and each that only `to` has is removed. A file system without extended
// attributes has none to give. Answers the system error number of the first attribute that
// cannot be read, set or removed.
std::expected<void, int> copy_extended_attributes(int from, int to);

}  // namespace telva
