// The proxy driver stand-in behind "\\.\ZyvUapx". The device exists while the ZyvUapx kernel
// service runs with our driver image for the machine's processor; opening it counts the handle in
// the service key's "RefCount" (the last close of the handle takes it back, and so does the end of
// the process that opened it: see zyvuapx_opens.h). It accepts three buffered IOCTLs whose
// buffers are laid out for the machine's Windows (32- or 64-bit):
//
//   0x222C4C open    request buffer in and out: the interface file handle in, a device handle out
//   0x222C48 submit  request buffer in: device handle, 32-bit address of a control URB, time-out
//   0x222C44 close   request buffer in: device handle
//
// A submitted URB (get descriptor 0x0B, vendor device 0x17, class interface 0x1B) becomes a setup
// packet whose direction follows TransferFlags bit 0, runs on the device's chip model, and gets
// Status and TransferBufferLength written back in place. Errors of the IOCTL (last error):
//   6    no such device handle               87   a buffer too small, a bad URB
//   998  a buffer address that is not lent   1167 the device left the bus since it was opened
//   21   the device is back but not ready    121  the transfer timed out
// A stalled transfer completes the IOCTL with Status 0xC0000004 and no data.
#pragma once
#include <string>

#include "platform/kernel/types.h"

// The service and device name, and the key that holds "RefCount".
extern const wchar_t kZyvUapxName[];
extern const char kZyvUapxServiceKey[];

// URB Status values the stand-in writes.
#define ZYVUAPX_STATUS_SUCCESS 0x00000000u
#define ZYVUAPX_STATUS_STALL 0xC0000004u
#define ZYVUAPX_STATUS_NOT_RESPONDING 0xC0000005u
#define ZYVUAPX_STATUS_DEVICE_GONE 0xC0007000u
#define ZYVUAPX_STATUS_CANCELED 0xC0010000u
#define ZYVUAPX_STATUS_INVALID_URB_FUNCTION 0x80000200u
#define ZYVUAPX_STATUS_INVALID_PARAMETER 0x80000300u

// Registers the opener of "\\.\ZyvUapx" with CreateFileW (once; later calls do nothing).
void ZyvUapx_Register();

// The registry asks before it reads a value (key: the full path from the root's long name): for
// the service key's "RefCount" the opens of processes that have ended come off the count first.
void ZyvUapx_BeforeRegistryRead(const std::string& key, const std::string& valueName);
