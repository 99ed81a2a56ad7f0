/*
 * Supplies the process's getaddrinfo, getnameinfo and freeaddrinfo, either as found in the C
 * library at run time or as the built-in IPv4 versions written here. resolver() loads the system
 * table once under a once_flag and hands it out, unless the test switch forces the built-in table.
 * AddressList keeps each result list together with the free routine of the table that made it, so
 * a list is never freed by the other implementation. The built-in getaddrinfo reads the service
 * first, then the host (a dotted quad, a name lookup, or a default address). It then links one
 * entry for each address and socket type.
 */
#include "camlink/resolver.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <gnu/lib-names.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace cam::camlink {
namespace {

// The system libraries that may carry the getaddrinfo family, searched in order.
constexpr const char* kResolverLibraries[] = {LIBC_SO};
// Limits how many lookups are made while following canonical names that carry no address.
constexpr int kMaxCanonicalLookups = 16;

// Starting value of gLoaded, and the table resolver() returns while the test switch is on.
const ResolverTable kBuiltin = {builtinGetAddrInfo, builtinGetNameInfo, builtinFreeAddrInfo};

ResolverTable gLoaded = kBuiltin;
bool gSystemLoaded = false;
// gLoaded and gSystemLoaded are written only inside loadSystemResolver, which runs under this
// flag. Readers pass through call_once first, so they see the finished table.
std::once_flag gLoadOnce;
// Relaxed ordering is enough: the switch only picks which of two tables to return and guards no
// other data.
std::atomic<bool> gForceBuiltin{false};

void loadSystemResolver() {
  for (const char* name : kResolverLibraries) {
    void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    // A library that cannot be opened is skipped in favour of the next one in the list.
    if (library == nullptr) continue;
    if (dlsym(library, "getaddrinfo") == nullptr) {
      dlclose(library);
      continue;
    }
    void* getAddrInfo = dlsym(library, "getaddrinfo");
    void* getNameInfo = dlsym(library, "getnameinfo");
    void* freeAddrInfo = dlsym(library, "freeaddrinfo");
    // Once a library has getaddrinfo the search ends here. If either companion is missing, the
    // built-in table stays rather than later libraries being tried.
    if (getAddrInfo == nullptr || getNameInfo == nullptr || freeAddrInfo == nullptr) {
      dlclose(library);
      return;
    }
    // All three routines are replaced in one assignment, so the table never mixes system and
    // built-in entries.
    gLoaded = {reinterpret_cast<GetAddrInfoFn>(getAddrInfo),
               reinterpret_cast<GetNameInfoFn>(getNameInfo),
               reinterpret_cast<FreeAddrInfoFn>(freeAddrInfo)};
    gSystemLoaded = true;  // the library stays loaded for the life of the process
    return;
  }
}

// One result of the built-in resolver: the entry and its address in one allocation.
struct BuiltinEntry {
  // info comes first, so an addrinfo pointer is also the address of its BuiltinEntry.
  // builtinFreeAddrInfo relies on this to free the whole block.
  addrinfo info;
  sockaddr_in address;
};

bool isDottedQuad(const char* host, in_addr& out) {
  // Exactly three dots are required because inet_aton also accepts short forms such as "127.1";
  // those go to the name lookup instead.
  if (std::count(host, host + std::strlen(host), '.') != 3) return false;
  return inet_aton(host, &out) != 0;
}

// Maps the host error codes of gethostbyname_r to getaddrinfo's EAI_* codes.
int fromHostError(int hostError) {
  switch (hostError) {
    case TRY_AGAIN: return EAI_AGAIN;
    case NO_RECOVERY: return EAI_FAIL;
    default: return EAI_NONAME;  // HOST_NOT_FOUND, NO_DATA
  }
}

// Looks a name up (IPv4), following canonical names that carry no address.
int lookUpName(const char* node, std::vector<in_addr>& addresses, std::string& canonical) {
  std::string name = node;
  std::vector<char> buffer(1024);
  for (int lookup = 0; lookup < kMaxCanonicalLookups; ++lookup) {
    hostent entry{};
    hostent* found = nullptr;
    int hostError = 0;
    int rc = gethostbyname_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found,
                             &hostError);
    // The buffer doubles from 1,024 bytes up to 65,536 bytes. The decrement keeps a resize from
    // using up one of the lookups, and an ERANGE at 65,536 bytes ends as EAI_MEMORY.
    if (rc == ERANGE && buffer.size() < 65536) {
      buffer.resize(buffer.size() * 2);
      --lookup;
      continue;
    }
    if (rc != 0 || found == nullptr) return rc == ERANGE ? EAI_MEMORY : fromHostError(hostError);
    // An answer is used only when it holds IPv4 addresses of the right size; all of its addresses
    // are collected in order.
    if (found->h_addrtype == AF_INET && found->h_length == sizeof(in_addr) &&
        found->h_addr_list[0] != nullptr) {
      for (char** a = found->h_addr_list; *a != nullptr; ++a) {
        in_addr address;
        std::memcpy(&address, *a, sizeof address);
        addresses.push_back(address);
      }
      // The canonical name is the answer's official name, or the name last asked for when it has
      // none.
      canonical = found->h_name ? found->h_name : name;
      return 0;
    }
    // An answer without addresses whose name is missing or equal to the one asked would loop
    // forever, so it ends as EAI_NONAME. Otherwise the lookup repeats with the new name.
    if (found->h_name == nullptr || name == found->h_name) return EAI_NONAME;
    name = found->h_name;
  }
  return EAI_FAIL;
}

// Port of a service for one transport: a decimal number or a name from the service database.
int lookUpService(const char* service, int flags, const char* protocol, in_port_t& port) {
  // No service means port 0, which then stands in each result.
  if (service == nullptr || *service == '\0') {
    port = 0;
    return 0;
  }
  char* end = nullptr;
  errno = 0;
  unsigned long number = std::strtoul(service, &end, 10);
  // The first-character test keeps out strings that strtoul would still read, such as " 80" or
  // "-1".
  if (*end == '\0' && errno == 0 && service[0] >= '0' && service[0] <= '9') {
    if (number > 65535) return EAI_SERVICE;
    port = htons(static_cast<std::uint16_t>(number));
    return 0;
  }
  // A service name under AI_NUMERICSERV is refused with EAI_NONAME, which differs from the
  // EAI_SERVICE the caller may skip.
  if (flags & AI_NUMERICSERV) return EAI_NONAME;
  servent entry{};
  servent* found = nullptr;
  char buffer[1024];
  if (getservbyname_r(service, protocol, &entry, buffer, sizeof buffer, &found) != 0 ||
      found == nullptr)
    return EAI_SERVICE;
  // s_port is already in network order, like the htons result above.
  port = static_cast<in_port_t>(found->s_port);
  return 0;
}

int copyOut(const char* text, char* out, socklen_t outLength) {
  std::size_t n = std::strlen(text);
  // The copy needs room for the terminator: "http" fits a 5-byte buffer but not a 4-byte one.
  if (n >= outLength) return EAI_OVERFLOW;
  std::memcpy(out, text, n + 1);
  return 0;
}

}  // namespace

const ResolverTable& resolver() {
  // While the switch is on, the system library is not loaded at all.
  if (gForceBuiltin.load(std::memory_order_relaxed)) return kBuiltin;
  std::call_once(gLoadOnce, loadSystemResolver);
  return gLoaded;
}

bool systemResolverLoaded() {
  // Triggers the load so the answer is final even before resolver() has first been called.
  std::call_once(gLoadOnce, loadSystemResolver);
  return gSystemLoaded;
}

void forceBuiltinResolver(bool on) { gForceBuiltin.store(on, std::memory_order_relaxed); }

const ResolverTable& builtinResolver() { return kBuiltin; }

int builtinGetAddrInfo(const char* node, const char* service, const addrinfo* hints,
                       addrinfo** result) {
  // *result is cleared first, so every later error leaves the caller with a null list.
  if (result == nullptr) return EAI_FAIL;
  *result = nullptr;
  const int flags = hints ? hints->ai_flags : 0;
  const int family = hints ? hints->ai_family : AF_UNSPEC;
  const int socketType = hints ? hints->ai_socktype : 0;
  const int protocol = hints ? hints->ai_protocol : 0;
  if (node == nullptr && service == nullptr) return EAI_NONAME;
  // Only these four flags are understood, and any other bit is refused.
  if (flags & ~(AI_PASSIVE | AI_CANONNAME | AI_NUMERICHOST | AI_NUMERICSERV)) return EAI_BADFLAGS;
  if ((flags & AI_CANONNAME) && node == nullptr) return EAI_BADFLAGS;
  if (family != AF_UNSPEC && family != AF_INET) return EAI_FAMILY;
  if (socketType != 0 && socketType != SOCK_STREAM && socketType != SOCK_DGRAM)
    return EAI_SOCKTYPE;

  // The socket types asked for, each with its transport's port.
  struct Kind {
    int type;
    int protocol;
    in_port_t port;
  };
  std::vector<Kind> kinds;
  for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
    if (socketType != 0 && socketType != type) continue;
    in_port_t port = 0;
    int rc = lookUpService(service, flags, type == SOCK_STREAM ? "tcp" : "udp", port);
    // With no socket type asked, a service name known only for tcp (or only udp) yields entries
    // for that transport alone. If neither transport knows it, kinds stays empty and EAI_SERVICE
    // follows.
    if (rc == EAI_SERVICE && socketType == 0) continue;  // a name known for one transport only
    if (rc != 0) return rc;
    // A protocol given in the hints is copied into every entry; otherwise each type gets TCP or
    // UDP.
    kinds.push_back({type, protocol != 0 ? protocol : (type == SOCK_STREAM ? IPPROTO_TCP
                                                                          : IPPROTO_UDP),
                     port});
  }
  if (kinds.empty()) return EAI_SERVICE;

  std::vector<in_addr> addresses;
  std::string canonical;
  in_addr numeric{};
  if (node == nullptr) {
    // Without a host, AI_PASSIVE gives the wildcard address for binding, and anything else gives
    // the loopback address.
    numeric.s_addr = htonl((flags & AI_PASSIVE) ? INADDR_ANY : INADDR_LOOPBACK);
    addresses.push_back(numeric);
  } else if (isDottedQuad(node, numeric)) {
    addresses.push_back(numeric);
    // A numeric host is its own canonical name.
    canonical = node;
  } else if (flags & AI_NUMERICHOST) {
    return EAI_NONAME;
  } else if (int rc = lookUpName(node, addresses, canonical); rc != 0) {
    return rc;
  }

  addrinfo* head = nullptr;
  addrinfo** tail = &head;
  // Entries are ordered by address first, then stream before datagram. For example, two addresses
  // and no socket type give four entries.
  for (const in_addr& address : addresses) {
    for (const Kind& kind : kinds) {
      // calloc zeroes the block, so ai_next, ai_canonname and the rest of the address start null
      // or zero.
      auto* entry = static_cast<BuiltinEntry*>(std::calloc(1, sizeof(BuiltinEntry)));
      if (entry == nullptr) {
        // On failure the entries built so far are freed and *result stays null.
        builtinFreeAddrInfo(head);
        return EAI_MEMORY;
      }
      entry->address.sin_family = AF_INET;
      entry->address.sin_port = kind.port;
      entry->address.sin_addr = address;
      entry->info.ai_family = AF_INET;
      entry->info.ai_socktype = kind.type;
      entry->info.ai_protocol = kind.protocol;
      entry->info.ai_addrlen = sizeof(sockaddr_in);
      entry->info.ai_addr = reinterpret_cast<sockaddr*>(&entry->address);
      *tail = &entry->info;
      tail = &entry->info.ai_next;
    }
  }
  if ((flags & AI_CANONNAME) && head != nullptr) {
    // Only the first entry carries the canonical name, as getaddrinfo defines it.
    head->ai_canonname = strdup(canonical.c_str());
    if (head->ai_canonname == nullptr) {
      builtinFreeAddrInfo(head);
      return EAI_MEMORY;
    }
  }
  *result = head;
  return 0;
}

void builtinFreeAddrInfo(addrinfo* list) {
  while (list != nullptr) {
    addrinfo* next = list->ai_next;
    // Calling free on the null canonical names of the later entries does nothing.
    std::free(list->ai_canonname);
    std::free(reinterpret_cast<BuiltinEntry*>(list));
    list = next;
  }
}

int builtinGetNameInfo(const sockaddr* address, socklen_t length, char* host,
                       socklen_t hostLength, char* service, socklen_t serviceLength, int flags) {
  if (address == nullptr) return EAI_FAIL;
  if (address->sa_family != AF_INET) return EAI_FAMILY;
  // The length check comes before the copy below, which reads a whole sockaddr_in.
  if (length < sizeof(sockaddr_in)) return EAI_FAIL;
  if (flags & ~(NI_NUMERICHOST | NI_NUMERICSERV | NI_NOFQDN | NI_NAMEREQD | NI_DGRAM))
    return EAI_BADFLAGS;
  // At least one of host or service must be asked for.
  if ((host == nullptr || hostLength == 0) && (service == nullptr || serviceLength == 0))
    return EAI_NONAME;
  sockaddr_in in;
  std::memcpy(&in, address, sizeof in);

  if (service != nullptr && serviceLength > 0) {
    // The decimal port is the fallback when NI_NUMERICSERV is set or the service database has no
    // name for the port.
    std::string text = std::to_string(ntohs(in.sin_port));
    if (!(flags & NI_NUMERICSERV)) {
      servent entry{};
      servent* found = nullptr;
      char buffer[1024];
      if (getservbyport_r(in.sin_port, (flags & NI_DGRAM) ? "udp" : "tcp", &entry, buffer,
                          sizeof buffer, &found) == 0 && found != nullptr)
        text = found->s_name;
    }
    // The service is filled in first; if it does not fit, the host buffer is left untouched.
    if (int rc = copyOut(text.c_str(), service, serviceLength); rc != 0) return rc;
  }

  if (host != nullptr && hostLength > 0) {
    if (!(flags & NI_NUMERICHOST)) {
      hostent entry{};
      hostent* found = nullptr;
      int hostError = 0;
      char buffer[2048];
      if (gethostbyaddr_r(&in.sin_addr, sizeof in.sin_addr, AF_INET, &entry, buffer,
                          sizeof buffer, &found, &hostError) == 0 && found != nullptr &&
          found->h_name != nullptr) {
        std::string name = found->h_name;
        // NI_NOFQDN keeps only the part before the first dot: "cam.example.org" becomes "cam".
        if (flags & NI_NOFQDN) name = name.substr(0, name.find('.'));
        return copyOut(name.c_str(), host, hostLength);
      }
      // Without NI_NAMEREQD, a failed reverse lookup falls through to the numeric address.
      if (flags & NI_NAMEREQD) return EAI_NONAME;
    }
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &in.sin_addr, text, sizeof text) == nullptr) return EAI_FAIL;
    return copyOut(text, host, hostLength);
  }
  return 0;
}

int AddressList::resolve(const char* node, const char* service, const addrinfo* hints,
                         const ResolverTable& table) {
  // Any earlier list is freed first, with the routine of the table that made it.
  reset();
  addrinfo* list = nullptr;
  int rc = table.getAddrInfo(node, service, hints, &list);
  if (rc != 0) return rc;
  list_ = list;
  // The free routine is stored with the list, so the list is freed by its own table even if the
  // process-wide table changes later.
  free_ = table.freeAddrInfo;
  return 0;
}

void AddressList::reset() {
  // free_ is set whenever list_ is, so there is always a routine to call here.
  if (list_ != nullptr) free_(list_);
  list_ = nullptr;
  free_ = nullptr;
}

}  // namespace cam::camlink
