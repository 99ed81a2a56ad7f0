#pragma once
// The host: the program that plays the browser's part for the controls. It reads a camera page,
// creates the controls the page embeds, hands them their PARAMs, runs the page's simple script
// statements against them, shows them in one window, prints their events, and serves their
// requests to the browser (top window, page URL, navigation of the page or into a named frame).
#include "host/credentials.h"
#include "host/dialog.h"
#include "host/fetch.h"
#include "host/options.h"
#include "host/page.h"
#include "host/runtime.h"
#include "host/script.h"
#include "host/url.h"
