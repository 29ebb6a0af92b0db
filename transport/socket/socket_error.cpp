// The texts of the socket statuses.
#include "transport/socket/socket_error.h"

namespace zarko {
namespace {

// Turns a socket status into fixed English text by scanning a constant table from the top. The
// table is built at compile time and never changes, so lookups from several threads need no lock
// and the returned pointers stay valid for the whole run. The packet paths pass the result
// straight to a %s in their log lines, so a number without a row must yield a text too, not null.
struct error_text {
  // A plain integer, so the table can also hold numbers that eZUVO_SOCK_ERR does not name, such as
  // 995 or 10009.
  int32_t code;
  const char* text;
};

// A status added to eZUVO_SOCK_ERR needs a row here, or logs show the fallback text for it. Order
// does not matter to the lookup, but a second row for the same number would never be reached.
constexpr error_text error_texts[] = {
    {0, "No Error"},
    {6, "Specified event handle is invalid"},
    {8, "Insufficient memory available"},
    {87, "One or more parameters are invalid"},
    {995, "Overlapped operation aborted"},
    {996, "Overlapped I/O event not in signaled state"},
    {997, "Overlapped operation will complete later"},
    {10000, "No Error"},
    {10004, "Interrupted system call"},
    {10009, "Bad file number"},
    {10013, "Permission denied"},
    {10014, "Bad address"},
    {10022, "Invalid argument"},
    {10024, "Too many open files"},
    {10035, "Operation would block"},
    {10036, "Operation now in progress"},
    {10037, "Operation already in progress"},
    {10038, "Socket operation on non-socket"},
    {10039, "Destination address required"},
    {10040, "Message too long"},
    {10041, "Protocol wrong type for socket"},
    {10042, "Bad protocol option"},
    {10043, "Protocol not supported"},
    {10044, "Socket type not supported"},
    {10045, "Operation not supported on socket"},
    {10046, "Protocol family not supported"},
    {10047, "Address family not supported by protocol family"},
    {10048, "Address already in use"},
    {10049, "Can't assign requested address"},
    {10050, "Network is down"},
    {10051, "Network is unreachable"},
    {10052, "Net dropped connection or reset"},
    {10053, "Software caused connection abort"},
    {10054, "Connection reset by peer"},
    {10055, "No buffer space available"},
    {10056, "Socket is already connected"},
    {10057, "Socket is not connected"},
    {10058, "Can't send after socket shutdown"},
    {10059, "Too many references can't splice"},
    {10060, "Connection timed out"},
    {10061, "Connection refused"},
    {10062, "Too many levels of symbolic links"},
    {10063, "File name too long"},
    {10064, "Host is down"},
    {10065, "No Route to Host"},
    {10066, "Directory not empty"},
    {10067, "Too many processes"},
    {10068, "Too many users"},
    {10069, "Disc Quota Exceeded"},
    {10070, "Stale NFS file handle"},
    {10071, "Too many levels of remote in path"},
    {10091, "Network SubSystem is unavailable"},
    {10092, "WINSOCK DLL Version out of range"},
    {10093, "Successful WSASTARTUP not yet performed"},
    {11001, "Host not found"},
    {11002, "Non-Authoritative Host not found"},
    {11003, "Non-Recoverable errors: FORMERR REFUSED NOTIMP"},
    {11004, "Valid name no data record of requested"},
};

}  // namespace

// For example, 10054 gives "Connection reset by peer", while 10090 matches no row and runs through
// to the fallback.
const char* zuvo_sock_error_string(int32_t code) {
  for (const error_text& row : error_texts) {
    if (row.code == code) return row.text;
  }
  return "error number not defined";
}

}  // namespace zarko
