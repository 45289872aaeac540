// Code page 936 bytes to UTF-16 and back for the Win32 window, whatever the system's code page.
#pragma once

#include <string>

#include "sync/text_value.h"

std::wstring WideFrom936(const TextValue& text);
TextValue TextFromWide(const std::wstring& text);
