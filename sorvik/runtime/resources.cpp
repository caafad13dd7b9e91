/*
 * Keeps shared objects in a table keyed by random 32-bit ids, all behind one lock. add draws ids
 * until it finds a free one, get looks an id up, take removes the entry and hands back its object,
 * and clear empties the table.
 */
#include "sorvik/runtime/resources.hpp"

#include <cstring>
#include <string>

#include "sorvik/runtime/random.hpp"

namespace sorvik {

std::string ResourceTable::invalid_text(ResourceId id) { return "The resource id " + std::to_string(id) + " is invalid."; }

ResourceId ResourceTable::add(std::shared_ptr<Resource> resource) {
  // The lock is held across the draw loop, so an id found free cannot be taken by another add
  // before emplace; fill_random stops the process instead of returning on failure.
  std::lock_guard lock(mutex_);
  ResourceId id;
  do {
    std::uint8_t bytes[sizeof id];
    fill_random(bytes, sizeof bytes);
    std::memcpy(&id, bytes, sizeof id);
  } while (entries_.contains(id));
  entries_.emplace(id, std::move(resource));
  return id;
}

Result<std::shared_ptr<Resource>> ResourceTable::get(ResourceId id) const {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(id);
  if (found == entries_.end()) return fail(invalid_text(id));
  return found->second;
}

Result<std::shared_ptr<Resource>> ResourceTable::take(ResourceId id) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(id);
  if (found == entries_.end()) return fail(invalid_text(id));
  // The pointer is moved out before the entry is erased, so the caller may end up holding the last
  // reference.
  auto resource = std::move(found->second);
  entries_.erase(found);
  return resource;
}

void ResourceTable::clear() {
  // Release outside the lock: a resource's destructor may reach this table.
  std::map<ResourceId, std::shared_ptr<Resource>> released;
  {
    std::lock_guard lock(mutex_);
    // The swap leaves the table empty while locked; the old objects are destroyed when released
    // goes out of scope, after the lock is gone.
    released.swap(entries_);
  }
}

std::size_t ResourceTable::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace sorvik
