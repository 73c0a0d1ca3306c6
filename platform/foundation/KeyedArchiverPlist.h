#pragma once
// Ownership of libplist nodes, shared by the archive writer and reader.

#include <plist/plist.h>

#include <memory>

namespace foundation::detail {

struct PlistDeleter {
    void operator()(void* node) const {
        if (node) plist_free(static_cast<plist_t>(node));
    }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

} // namespace foundation::detail
