// Sessions and connections: the agent name, the proxy settings, the time-outs, host and port.
#include "platform/http/internal.h"

namespace cam::http {

// A time-out of 0 means no limit for send and receive, and libcurl's default for connecting, which
// start sets only when it is positive. Handles copy settings when created, so later changes don't
// reach them.
int Handle::set_timeout(Timeout which, int milliseconds) {
    if (milliseconds < 0) return kErrorInvalidArgument;
    switch (which) {
        case Timeout::kConnect: settings_.connect_timeout_ms = milliseconds; break;
        case Timeout::kSend: settings_.send_timeout_ms = milliseconds; break;
        case Timeout::kReceive: settings_.receive_timeout_ms = milliseconds; break;
    }
    return kErrorNone;
}

int Handle::timeout(Timeout which) const {
    switch (which) {
        case Timeout::kConnect: return settings_.connect_timeout_ms;
        case Timeout::kSend: return settings_.send_timeout_ms;
        case Timeout::kReceive: return settings_.receive_timeout_ms;
    }
    // Reached only for a value outside the enumeration.
    return 0;
}

// This counts extra attempts after the first, so 0 means a single attempt.
int Handle::set_connect_retries(int count) {
    if (count < 0) return kErrorInvalidArgument;
    settings_.connect_retries = count;
    return kErrorNone;
}

namespace {
template <typename T>
std::unique_ptr<T> fail(int* error, int code) {
    if (error) *error = code;
    return nullptr;
}
}  // namespace

std::unique_ptr<Session> Session::open(std::string_view agent, Access access, std::string_view proxy,
                                       std::string_view bypass, int* error) {
    // Sessions open only once the store has set up libcurl and its cookie share.
    if (!detail::Store::instance().ready()) return fail<Session>(error, kErrorInternal);
    // The agent becomes a header value, so CR or LF would split the request.
    if (agent.find_first_of("\r\n") != std::string_view::npos) return fail<Session>(error, kErrorInvalidArgument);
    std::unique_ptr<Session> session(new Session());
    session->agent_ = agent;
    switch (access) {
        case Access::kPreconfigured: session->proxy_ = detail::preconfigured_proxy(); break;
        // With no proxy set, proxy_for always chooses a direct connection.
        case Access::kDirect: break;
        case Access::kNamedProxy:
            if (proxy.empty()) return fail<Session>(error, kErrorInvalidArgument);
            // A named proxy serves both schemes; the bypass list is used only in this mode.
            session->proxy_.http = proxy;
            session->proxy_.https = proxy;
            session->proxy_.bypass = bypass;
            break;
    }
    if (error) *error = kErrorNone;
    return session;
}

std::unique_ptr<Connection> Connection::connect(const Session& session, std::string_view host, int port,
                                                std::string_view user, std::string_view password, int* error) {
    // One pair of brackets is stripped, so "[::1]" is stored as "::1" and url_host adds them back.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    // The characters rejected here would change the URL's structure when start builds it.
    if (host.empty() || port < 0 || port > 65535 ||
        host.find_first_of("/?#@[] \t\r\n") != std::string_view::npos)
        return fail<Connection>(error, kErrorInvalidArgument);
    std::unique_ptr<Connection> connection(new Connection());
    // The connection copies the session's settings, agent and proxy, so later changes to the
    // session don't reach it.
    connection->settings_ = session.settings();
    connection->agent_ = session.agent();
    connection->proxy_ = session.proxy();
    connection->host_ = host;
    connection->port_ = port;
    connection->user_ = user;
    connection->password_ = password;
    if (error) *error = kErrorNone;
    return connection;
}

}  // namespace cam::http
