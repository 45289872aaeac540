// The URLs of our WinINet subset: the one a request sends, built from its connection and object.
#pragma once

#include <optional>
#include <string>

#include "platform/seam.h"

// "http://host:port/object" with the object's unsafe bytes escaped; none when the URL parser
// refuses it.
std::optional<std::string> RequestUrl(const std::string& host, INTERNET_PORT port,
                                      const char* object);
