// Fuzzes the simulator's request reader: header block, request line, headers, query and the
// Basic credentials, with the bounds the server applies.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http.h"
#include "sim/sim.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t end = cam::sim::header_end(text);
  if (end == std::string_view::npos || end > cam::sim::kMaxHeaderBytes) return 0;
  auto request = cam::sim::parse_request(text.substr(0, end));
  if (!request) return 0;
  cam::sim::query_items(request->query);
  cam::sim::parse_size(cam::sim::query_value(request->query, "Resolution").value_or(""));
  cam::sim::parse_fault(request->query);
  if (const std::string* auth = request->header("Authorization"))
    cam::sim::base64_decode(*auth);
  cam::sim::parse_script(text.substr(end));
  return 0;
}
