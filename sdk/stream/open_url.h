#pragma once
// The address the streaming library hands to its RTSP client for an open block's URL. A camera
// page gives its HTTP-tunnel entry as the camera's web address, "http://host[:port]/path" (port
// 80 when none is given): the tunnel's GET and POST go to that host and port, so it becomes the
// RTSP URL of the same host and port. Pure function, any thread.
#include <string>
#include <string_view>

namespace cam::rs {

// "rtsp://" URLs in any mode, "http://" ones only for the HTTP tunnel (scheme case-insensitive).
// The block's credentials go in front of the host, percent-encoded, unless the URL carries its
// own. Empty when the URL cannot be opened so: another scheme, no host, a bad port, or a space or
// control byte anywhere (it would end up inside the RTSP request line).
std::string RtspOpenUrl(std::string_view url, bool http_tunnel, const std::string& user,
                        const std::string& password);

}  // namespace cam::rs
