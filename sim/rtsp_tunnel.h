// The camera's web port hands RTSP tunnelled in HTTP over to its RTSP side: the tunnel's GET
// (the RTSP replies and the media come down it) and its POST (base64 RTSP requests go up it) are
// each spliced, byte for byte and the request already read included, to the RTSP server, which
// pairs them by their session cookie and checks credentials itself. Runs on the connection's own
// thread, which the server joins at stop.
#pragma once

#include <string>
#include <string_view>

#include "http.h"
#include "transport.h"

namespace cam::sim {

// The tunnel's GET ("Accept: application/x-rtsp-tunnelled" or an x-sessioncookie) or POST
// ("Content-Type: application/x-rtsp-tunnelled").
bool is_rtsp_tunnel(const Request& request);

// Connects to the RTSP side `rtsp_base` ("rtsp://HOST:PORT", HOST numeric, IPv6 in brackets),
// sends it `already` and then copies bytes both ways through one bounded buffer per direction
// until either side closes, a write stalls for 10 s, or `stop` is signalled (seen within 200 ms).
// False when the RTSP side could not be reached (nothing was sent to the client then).
bool splice_rtsp_tunnel(int client_fd, std::string_view already, const std::string& rtsp_base,
                        const StopSignal& stop);

}  // namespace cam::sim
