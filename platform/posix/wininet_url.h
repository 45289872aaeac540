// The URLs of our WinINet subset: the one a request sends, built from its connection and object.
#pragma once

#include <string>

#include "platform/seam.h"

// "http://host:port/object" with the object's unsafe bytes escaped. libcurl checks it when the
// request is sent, which then fails with ERROR_INTERNET_INVALID_URL.
std::string RequestUrl(const std::string& host, INTERNET_PORT port, const char* object);
