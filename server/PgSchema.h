#pragma once

namespace velmora::directory {
class PgConnection;
// Creates the tables of a new database and upgrades an older one in place.
void applyPgSchema(PgConnection& c);
}  // namespace velmora::directory
