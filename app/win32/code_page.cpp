// Code page 936 bytes to UTF-16 and back: the program's texts are 936 whatever the system's ANSI
// code page is, and the window speaks UTF-16.
#include "app/win32/code_page.h"

#include <climits>

#include "platform/seam.h"

namespace {

constexpr UINT kCodePage = 936;

}  // namespace

std::wstring WideFrom936(const TextValue& text) {
    // The INT_MAX bound keeps the casts to int lossless; empty or oversized input gives the empty
    // string.
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX))
        return {};
    const int source_length = static_cast<int>(text.size());
    // With a null buffer this call only measures, giving the UTF-16 length needed; since the
    // source length is explicit, no terminator is counted or written.
    const int length = MultiByteToWideChar(kCodePage, 0, text.data(), source_length, nullptr, 0);
    // A failed or impossible conversion also gives the empty string.
    if (length <= 0)
        return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(kCodePage, 0, text.data(), source_length, wide.data(), length);
    return wide;
}

TextValue TextFromWide(const std::wstring& text) {
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX))
        return {};
    const int source_length = static_cast<int>(text.size());
    // The same two calls, size then convert; with no flags, characters 936 lacks become the
    // system's default character.
    const int length =
        WideCharToMultiByte(kCodePage, 0, text.data(), source_length, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return {};
    TextValue bytes(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(kCodePage, 0, text.data(), source_length, bytes.data(), length, nullptr,
                        nullptr);
    return bytes;
}
