// Name resolution: the system's getaddrinfo family, looked up at run time, with a built-in
// IPv4 resolver standing in when no system library provides all three routines.
#pragma once

#include <netdb.h>
#include <sys/socket.h>

namespace cam::camlink {

using GetAddrInfoFn = int (*)(const char* node, const char* service, const addrinfo* hints,
                              addrinfo** result);
using GetNameInfoFn = int (*)(const sockaddr* address, socklen_t length, char* host,
                              socklen_t hostLength, char* service, socklen_t serviceLength,
                              int flags);
using FreeAddrInfoFn = void (*)(addrinfo* list);

// The three entries, in this order; replaced together, never one alone.
struct ResolverTable {
  GetAddrInfoFn getAddrInfo;
  GetNameInfoFn getNameInfo;
  FreeAddrInfoFn freeAddrInfo;
};

// The process-wide table, loaded on the first call: the system libraries are searched in
// order for "getaddrinfo"; the first that has it must also have "getnameinfo" and
// "freeaddrinfo", else the built-in entries stay. Loaded once, never unloaded.
const ResolverTable& resolver();
// True when the loaded table holds the system's routines.
bool systemResolverLoaded();

// Test switch: while on, resolver() hands out the built-in table.
void forceBuiltinResolver(bool on);

// The built-in IPv4 resolver. Dotted quads (exactly three dots) are read as numbers, other
// names are looked up (following canonical names, at most 16 lookups); services by number or
// through the service database. Results are IPv4 stream addresses, plus datagram ones when no
// socket type is asked for. Errors are EAI_* codes.
int builtinGetAddrInfo(const char* node, const char* service, const addrinfo* hints,
                       addrinfo** result);
int builtinGetNameInfo(const sockaddr* address, socklen_t length, char* host,
                       socklen_t hostLength, char* service, socklen_t serviceLength, int flags);
void builtinFreeAddrInfo(addrinfo* list);
const ResolverTable& builtinResolver();

// One result list, freed by the table that made it.
class AddressList {
 public:
  AddressList() = default;
  ~AddressList() { reset(); }
  AddressList(const AddressList&) = delete;
  AddressList& operator=(const AddressList&) = delete;

  // Resolves with the table given (the process-wide one by default). 0 or an EAI_* code.
  int resolve(const char* node, const char* service, const addrinfo* hints,
              const ResolverTable& table = resolver());
  const addrinfo* first() const { return list_; }
  void reset();

 private:
  addrinfo* list_ = nullptr;
  FreeAddrInfoFn free_ = nullptr;
};

}  // namespace cam::camlink
