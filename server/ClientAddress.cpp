/*
 * Reduces an address to a counting key; text that does not parse as IPv6, such as dotted IPv4,
 * comes back unchanged.
 */
#include "ClientAddress.h"

#include <arpa/inet.h>

#include <cstring>

namespace velmora::directory {

std::string addressKey(const std::string& address) {
  in6_addr v6{};
  if (inet_pton(AF_INET6, address.c_str(), &v6) != 1) return address;
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  char text[INET6_ADDRSTRLEN] = {};
  if (std::memcmp(v6.s6_addr, kMapped, sizeof kMapped) == 0) {
    inet_ntop(AF_INET, v6.s6_addr + 12, text, sizeof text);
    return text;
  }
  // Clearing the low eight bytes gives 2001:db8::1 and 2001:db8::2 the same key, 2001:db8::/64.
  std::memset(v6.s6_addr + 8, 0, 8);
  inet_ntop(AF_INET6, &v6, text, sizeof text);
  return std::string(text) + "/64";
}

}  // namespace velmora::directory
