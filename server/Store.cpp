#include "Store.h"

#include "Database.h"

namespace velmora::directory {

std::unique_ptr<Store> openStore(const std::string& path) {
  return std::make_unique<Database>(path);
}

}  // namespace velmora::directory
