// Socket status: what the socket layer's calls return. The numbers are the same on every platform
// (each back end maps its own onto them), so logic and logs can rely on them.
#pragma once

#include <cstdint>

namespace zarko {

enum eZUVO_SOCK_ERR : int32_t {
  ZUVO_SOCK_OK = 0,
  ZUVO_SOCK_NOT_ENOUGH_MEMORY = 8,
  ZUVO_SOCK_INVALID_PARAMETER = 87,  // malformed address text, or a buffer too small for one
  ZUVO_SOCK_EINTR = 10004,           // a wait was ended by its socket_waker
  ZUVO_SOCK_EACCES = 10013,
  ZUVO_SOCK_EFAULT = 10014,
  ZUVO_SOCK_EINVAL = 10022,
  ZUVO_SOCK_EMFILE = 10024,
  ZUVO_SOCK_EWOULDBLOCK = 10035,
  ZUVO_SOCK_EINPROGRESS = 10036,
  ZUVO_SOCK_EALREADY = 10037,
  ZUVO_SOCK_ENOTSOCK = 10038,
  ZUVO_SOCK_EDESTADDRREQ = 10039,
  ZUVO_SOCK_EMSGSIZE = 10040,
  ZUVO_SOCK_EPROTOTYPE = 10041,
  ZUVO_SOCK_ENOPROTOOPT = 10042,
  ZUVO_SOCK_EPROTONOSUPPORT = 10043,
  ZUVO_SOCK_ESOCKTNOSUPPORT = 10044,
  ZUVO_SOCK_EOPNOTSUPP = 10045,
  ZUVO_SOCK_EPFNOSUPPORT = 10046,
  ZUVO_SOCK_EAFNOSUPPORT = 10047,
  ZUVO_SOCK_EADDRINUSE = 10048,
  ZUVO_SOCK_EADDRNOTAVAIL = 10049,
  ZUVO_SOCK_ENETDOWN = 10050,
  ZUVO_SOCK_ENETUNREACH = 10051,
  ZUVO_SOCK_ENETRESET = 10052,
  ZUVO_SOCK_ECONNABORTED = 10053,
  ZUVO_SOCK_ECONNRESET = 10054,
  ZUVO_SOCK_ENOBUFS = 10055,
  ZUVO_SOCK_EISCONN = 10056,
  ZUVO_SOCK_ENOTCONN = 10057,
  ZUVO_SOCK_ESHUTDOWN = 10058,
  ZUVO_SOCK_ETIMEDOUT = 10060,
  ZUVO_SOCK_ECONNREFUSED = 10061,
  ZUVO_SOCK_EHOSTDOWN = 10064,
  ZUVO_SOCK_EHOSTUNREACH = 10065,
  ZUVO_SOCK_SYSNOTREADY = 10091,  // also stands for any platform error without a number here
  ZUVO_SOCK_HOST_NOT_FOUND = 11001,
  ZUVO_SOCK_TRY_AGAIN = 11002,
  ZUVO_SOCK_NO_RECOVERY = 11003,
  ZUVO_SOCK_NO_DATA = 11004,
};

// The fixed English text of a socket status; "error number not defined" for any other number.
const char* zuvo_sock_error_string(int32_t code);

}  // namespace zarko
