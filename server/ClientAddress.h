// What the per-address limits count by. One IPv6 subscriber holds a whole
// /64 and may pick any address in it, so an IPv6 address counts as its /64;
// an IPv4 address (also one written IPv4-mapped) as itself.
#pragma once

#include <string>

namespace velmora::directory {

std::string addressKey(const std::string& address);

}  // namespace velmora::directory
