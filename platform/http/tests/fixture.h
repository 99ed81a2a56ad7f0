#pragma once
// What the client's tests share: a clean process store and no proxy from the caller's shell.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "platform/http/http.h"
#include "platform/http/testing/loopback_server.h"

namespace cam::http::testing {

class HttpTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                                 "NO_PROXY"})
            ::unsetenv(name);
        end_browser_session();
        set_credentials_ui(nullptr);
    }
    void TearDown() override { set_credentials_ui(nullptr); }

    // Session, connection and request for one path on a loopback port.
    struct Exchange {
        std::unique_ptr<Session> session;
        std::unique_ptr<Connection> connection;
        std::unique_ptr<Request> request;
    };
    static Exchange open(std::string_view host, int port, std::string_view path = "/", unsigned flags = 0,
                         std::string_view agent = "test agent", std::string_view version = "HTTP/1.0") {
        Exchange e;
        e.session = Session::open(agent);
        if (!e.session) return e;
        e.connection = Connection::connect(*e.session, host, port);
        if (e.connection) e.request = Request::open(*e.connection, "GET", path, version, flags);
        return e;
    }

    // The whole body, read in pieces of the given size.
    static std::string read_all(Request& request, std::size_t piece, int* error = nullptr) {
        std::string body;
        std::vector<char> buffer(piece);
        for (;;) {
            std::size_t got = 0;
            int e = request.read(buffer.data(), buffer.size(), &got);
            if (error) *error = e;
            if (e != kErrorNone || got == 0) return body;
            EXPECT_LE(got, piece);
            body.append(buffer.data(), got);
        }
    }
};

}  // namespace cam::http::testing
