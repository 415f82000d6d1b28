// Sections (file mappings) backed by the page file, and the security descriptors their creators
// hand over. A named section is shared by every process of the simulated machine: its bytes live
// in <machine>/sections/, mapped shared, so a view in one process sees what another wrote at once.
// Unnamed sections belong to the process. A named section's bytes stay in the machine folder
// after its last handle is closed, so a later creation finds the name (183).
#pragma once
#include "platform/kernel/types.h"

struct SECURITY_DESCRIPTOR {
    BYTE Revision;
    BYTE Sbz1;
    WORD Control;
    PVOID Owner;
    PVOID Group;
    PVOID Sacl;
    PVOID Dacl;
};
typedef SECURITY_DESCRIPTOR* PSECURITY_DESCRIPTOR;

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

#define SECURITY_DESCRIPTOR_REVISION 1
#define SECURITY_DESCRIPTOR_MIN_LENGTH sizeof(SECURITY_DESCRIPTOR)
#define SE_DACL_PRESENT 0x0004
#define SE_DACL_DEFAULTED 0x0008

// Fails with 1305 (unknown revision) for a revision other than 1.
BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision);
// A present null DACL lets everyone open the objects it guards; every object of the machine is
// open to everyone here, so the descriptor is only checked and filled in.
BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL daclPresent, PVOID dacl,
                               BOOL daclDefaulted);

#define PAGE_READONLY 0x02
#define PAGE_READWRITE 0x04
#define FILE_MAP_WRITE 0x0002
#define FILE_MAP_READ 0x0004
#define FILE_MAP_ALL_ACCESS 0x000F001F
#define ERROR_MAPPED_ALIGNMENT 1132L
#define ERROR_UNKNOWN_REVISION 1305L

// Only page-file sections (file INVALID_HANDLE_VALUE) of at most 4 GiB. An existing name opens
// that section with 183 set (its size stays); a name of another kind of object does not clash.
HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protect,
                          DWORD maximumSizeHigh, DWORD maximumSizeLow, LPCWSTR name);
// 2 when no section has the name.
HANDLE OpenFileMappingW(DWORD access, BOOL inheritHandle, LPCWSTR name);
// A view of bytes (0: to the section's end) from the offset, which must be a multiple of 64 KiB;
// writes through a FILE_MAP_READ view fault, as on Windows. Null with the error on failure.
LPVOID MapViewOfFile(HANDLE section, DWORD access, DWORD offsetHigh, DWORD offsetLow,
                     SIZE_T bytes);
// 487 for an address that is not the start of a view.
BOOL UnmapViewOfFile(LPCVOID address);
