// Camera link: camera addresses and request texts, reply readers, connections with name
// resolution and the proxy tunnel, and the TLS channel.
#pragma once

#include "camlink/errors.h"
#include "camlink/target.h"
#include "camlink/channel.h"
#include "camlink/request.h"
#include "camlink/reply.h"
#include "camlink/answer.h"
#include "camlink/resolver.h"
#include "camlink/socket.h"
#include "camlink/tls.h"
#include "camlink/probe.h"
