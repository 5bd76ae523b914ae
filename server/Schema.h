#pragma once

namespace velmora::directory {
class Connection;
// Creates the tables of a new database and upgrades an older one in place.
void applySchema(Connection& c);
}  // namespace velmora::directory
