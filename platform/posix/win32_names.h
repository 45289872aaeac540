// The small part of Win32 and WinINet that the core calls, declared for platforms that lack it.
// Names, types and calling shapes are the platform's; platform/posix/ implements them.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Basic types -------------------------------------------------------------------------------
// Win32 widths: LONG and DWORD are 32 bits on Windows even where long is 64 bits.
using BOOL = int;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = unsigned int;
using LONG = std::int32_t;
using SIZE_T = std::size_t;
using DWORD_PTR = std::uintptr_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using LPVOID = void*;
using LPSTR = char*;
using LPCSTR = const char*;
using LPDWORD = DWORD*;
using HANDLE = void*;
using HWND = struct HWND__*;

#ifndef TRUE
// Guarded so that a TRUE or FALSE already defined by another header is kept rather than redefined.
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#define WINAPI

// ---- Errors
// --------------------------------------------------------------------------------------
DWORD GetLastError();
// Each failing call shown in platform/posix/ records its reason here before it returns FALSE,
// nullptr or WAIT_FAILED.
void SetLastError(DWORD error);

constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_DATA = 13;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
// The timedated client maps the service's AutomaticTimeSyncEnabled refusal to this, since an NTP
// client then owns the clock.
constexpr DWORD ERROR_BUSY = 170;
constexpr DWORD ERROR_SERVICE_NOT_ACTIVE = 1062;
// The timedated client maps polkit's refusals here, including one that would have needed a
// password.
constexpr DWORD ERROR_PRIVILEGE_NOT_HELD = 1314;
constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;
constexpr DWORD ERROR_TIMEOUT = 1460;
constexpr DWORD ERROR_NOT_ENOUGH_QUOTA = 1816;

// ---- Clock
// ---------------------------------------------------------------------------------------
struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

// Sets the machine's clock to a local wall-clock time; nonzero only when the clock was set.
BOOL SetLocalTime(const SYSTEMTIME* lpSystemTime);

// ---- Sleeping and ticks
// --------------------------------------------------------------------------
void Sleep(DWORD dwMilliseconds);
// Milliseconds of a monotonic clock, low 32 bits: wraps to 0 after about 49.7 days.
DWORD GetTickCount();

// Checked before any deadline arithmetic: Sleep with it never returns, and WaitForSingleObject
// with it waits until the thread ends.
constexpr DWORD INFINITE = 0xFFFFFFFF;

// ---- Thread message queue
// ------------------------------------------------------------------------
struct POINT {
    LONG x;
    LONG y;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};

constexpr UINT PM_NOREMOVE = 0;
constexpr UINT PM_REMOVE = 1;
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_USER = 0x0400;

BOOL PeekMessageA(MSG* lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg);
LRESULT DispatchMessageA(const MSG* lpMsg);
BOOL TranslateMessage(const MSG* lpMsg);
// idThread is the value CreateThread reports through lpThreadId, which is the new thread's own
// GetCurrentThreadId.
BOOL PostThreadMessageA(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam);

// ---- Threads
// -------------------------------------------------------------------------------------
using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID lpThreadParameter);
using LPSECURITY_ATTRIBUTES = void*;

// A routine that itself returns 259 is reported the same way, so only WaitForSingleObject tells an
// ended thread from a running one.
constexpr DWORD STILL_ACTIVE = 259;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
// Returned when the handle is not in the table, with ERROR_INVALID_HANDLE.
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// Takes only a non-null routine and flags 0; a stack size of 0 keeps the pthread default and
// others are raised to at least PTHREAD_STACK_MIN. The handle is a table key that is never reused,
// and a non-null lpThreadId makes the call wait until the new thread has reported its id.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                    LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                    DWORD dwCreationFlags, LPDWORD lpThreadId);
BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
// Only handles from CreateThread; with 0 it tests at once and returns WAIT_TIMEOUT if the thread
// is still running.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
// The thread keeps running; closing the same value twice fails the second time with
// ERROR_INVALID_HANDLE.
BOOL CloseHandle(HANDLE hObject);
DWORD GetCurrentThreadId();

// ---- HTTP client
// ---------------------------------------------------------------------------------
using HINTERNET = void*;
using INTERNET_PORT = WORD;

enum INTERNET_SCHEME : int {
    INTERNET_SCHEME_UNKNOWN = -1,
    INTERNET_SCHEME_HTTP = 3,
    INTERNET_SCHEME_HTTPS = 4,
};

struct URL_COMPONENTSA {
    DWORD dwStructSize;
    LPSTR lpszScheme;
    DWORD dwSchemeLength;
    INTERNET_SCHEME nScheme;
    LPSTR lpszHostName;
    DWORD dwHostNameLength;
    INTERNET_PORT nPort;
    LPSTR lpszUserName;
    DWORD dwUserNameLength;
    LPSTR lpszPassword;
    DWORD dwPasswordLength;
    LPSTR lpszUrlPath;
    DWORD dwUrlPathLength;
    LPSTR lpszExtraInfo;
    DWORD dwExtraInfoLength;
};

// On a session only; just dwAccessType is read, and it must be DIRECT or PRECONFIG.
struct INTERNET_PROXY_INFO {
    DWORD dwAccessType;
    LPCSTR lpszProxy;
    LPCSTR lpszProxyBypass;
};

constexpr DWORD ICU_NO_ENCODE = 0x20000000;
constexpr DWORD INTERNET_OPEN_TYPE_PRECONFIG = 0;
constexpr DWORD INTERNET_OPEN_TYPE_DIRECT = 1;
constexpr DWORD INTERNET_SERVICE_HTTP = 3;
// InternetConnectA turns this port into 80.
constexpr INTERNET_PORT INTERNET_INVALID_PORT_NUMBER = 0;
constexpr INTERNET_PORT INTERNET_DEFAULT_HTTP_PORT = 80;

// Set on any handle; a request uses the nearest setting on itself, its connection or its session,
// else 60000 or 30000 ms. Example: receive set to 5000 on the session only gives the request 5000.
constexpr DWORD INTERNET_OPTION_CONNECT_TIMEOUT = 2;
constexpr DWORD INTERNET_OPTION_RECEIVE_TIMEOUT = 6;
constexpr DWORD INTERNET_OPTION_PROXY = 38;
// Accepted on a connection or request only as empty text.
constexpr DWORD INTERNET_OPTION_PROXY_USERNAME = 43;
constexpr DWORD INTERNET_OPTION_PROXY_PASSWORD = 44;

constexpr DWORD INTERNET_FLAG_RELOAD = 0x80000000;
constexpr DWORD INTERNET_FLAG_NO_CACHE_WRITE = 0x04000000;

// The only level HttpQueryInfoA answers. For a Content-Length of "1234" it needs 5 bytes; a
// smaller buffer gets the 5 back with ERROR_INSUFFICIENT_BUFFER, a fitting one gets the text and a
// length of 4.
constexpr DWORD HTTP_QUERY_CONTENT_LENGTH = 5;

constexpr DWORD ERROR_INTERNET_TIMEOUT = 12002;
constexpr DWORD ERROR_INTERNET_INTERNAL_ERROR = 12004;
constexpr DWORD ERROR_INTERNET_INVALID_URL = 12005;
constexpr DWORD ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
constexpr DWORD ERROR_INTERNET_INVALID_OPTION = 12009;
constexpr DWORD ERROR_INTERNET_OPERATION_CANCELLED = 12017;
constexpr DWORD ERROR_INTERNET_INCORRECT_HANDLE_TYPE = 12018;
constexpr DWORD ERROR_INTERNET_INCORRECT_HANDLE_STATE = 12019;
constexpr DWORD ERROR_INTERNET_CANNOT_CONNECT = 12029;
constexpr DWORD ERROR_INTERNET_CONNECTION_ABORTED = 12030;
constexpr DWORD ERROR_INTERNET_CONNECTION_RESET = 12031;
constexpr DWORD ERROR_HTTP_HEADER_NOT_FOUND = 12150;
constexpr DWORD ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152;
constexpr DWORD ERROR_HTTP_REDIRECT_FAILED = 12156;

BOOL InternetCanonicalizeUrlA(LPCSTR lpszUrl, LPSTR lpszBuffer, LPDWORD lpdwBufferLength,
                              DWORD dwFlags);
BOOL InternetCrackUrlA(LPCSTR lpszUrl, DWORD dwUrlLength, DWORD dwFlags,
                       URL_COMPONENTSA* lpUrlComponents);
// The async flag and other access types fail with ERROR_INVALID_PARAMETER; libcurl is set up once,
// and if that failed every later call fails with ERROR_INTERNET_INTERNAL_ERROR.
HINTERNET InternetOpenA(LPCSTR lpszAgent, DWORD dwAccessType, LPCSTR lpszProxy,
                        LPCSTR lpszProxyBypass, DWORD dwFlags);
// Only INTERNET_SERVICE_HTTP with a non-empty server name; the user name and password are not
// used.
HINTERNET InternetConnectA(HINTERNET hInternet, LPCSTR lpszServerName, INTERNET_PORT nServerPort,
                           LPCSTR lpszUserName, LPCSTR lpszPassword, DWORD dwService, DWORD dwFlags,
                           DWORD_PTR dwContext);
BOOL InternetSetOptionA(HINTERNET hInternet, DWORD dwOption, LPVOID lpBuffer, DWORD dwBufferLength);
// Only GET, where a null or empty verb counts as GET; any referrer or accept type fails, and only
// the exact text "HTTP/1.0" selects 1.0.
HINTERNET HttpOpenRequestA(HINTERNET hConnect, LPCSTR lpszVerb, LPCSTR lpszObjectName,
                           LPCSTR lpszVersion, LPCSTR lpszReferrer, LPCSTR* lplpszAcceptTypes,
                           DWORD dwFlags, DWORD_PTR dwContext);
// A request is sent once: a second send fails with ERROR_INTERNET_INCORRECT_HANDLE_STATE. A header
// length of (DWORD)-1 reads to the terminating 0, and each line is trimmed, blank ones dropped.
BOOL HttpSendRequestA(HINTERNET hRequest, LPCSTR lpszHeaders, DWORD dwHeadersLength,
                      LPVOID lpOptional, DWORD dwOptionalLength);
BOOL HttpQueryInfoA(HINTERNET hRequest, DWORD dwInfoLevel, LPVOID lpBuffer,
                    LPDWORD lpdwBufferLength, LPDWORD lpdwIndex);
// Works only after a send whose final headers have arrived; the count is set to 0 before any other
// check.
BOOL InternetReadFile(HINTERNET hFile, LPVOID lpBuffer, DWORD dwNumberOfBytesToRead,
                      LPDWORD lpdwNumberOfBytesRead);
// Only while no call is being made with the handle, as on Windows.
BOOL InternetCloseHandle(HINTERNET hInternet);
