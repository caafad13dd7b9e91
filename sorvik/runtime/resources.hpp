// Tables of objects handed to pages by number (images, menus, tray icons,
// pending updates): one per application, window and web view. Ids are random
// unsigned 32-bit numbers, drawn again while taken in that table.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "sorvik/core/error.hpp"

namespace sorvik {

using ResourceId = std::uint32_t;

class Resource {
 public:
  virtual ~Resource() = default;
};

class ResourceTable {
 public:
  ResourceId add(std::shared_ptr<Resource> resource);
  // Fails with "The resource id <id> is invalid."
  Result<std::shared_ptr<Resource>> get(ResourceId id) const;
  template <class T>
  Result<std::shared_ptr<T>> get_as(ResourceId id) const {
    auto found = get(id);
    if (!found) return std::unexpected(found.error());
    auto typed = std::dynamic_pointer_cast<T>(*found);
    if (!typed) return fail(invalid_text(id));
    return typed;
  }
  Result<std::shared_ptr<Resource>> take(ResourceId id);
  void clear();
  std::size_t size() const;

  static std::string invalid_text(ResourceId id);

 private:
  mutable std::mutex mutex_;
  std::map<ResourceId, std::shared_ptr<Resource>> entries_;
};

}  // namespace sorvik
