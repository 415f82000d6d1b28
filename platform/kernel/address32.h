// 32-bit addresses for the program's buffers. The program is a 32-bit process on Windows, so the
// buffers it hands to a driver travel as 32-bit numbers. This platform runs 64-bit: a caller lends
// a buffer and gets a 32-bit address for it, and the driver stand-ins resolve such an address
// (and a byte count from it) back to the buffer while the loan lasts.
//
// Addresses are handed out first-fit from a base, 16-byte aligned, never 0, with a gap after each
// range so that a run past a buffer's end never lands in another one.
#pragma once
#include "platform/kernel/types.h"

// Lends buffer (size bytes, 0 allowed) a 32-bit address; 0 for a null buffer or when the 32-bit
// space is full.
DWORD Address32_Map(void* buffer, DWORD size);
// Ends the loan of the range that starts at address; FALSE when none starts there.
BOOL Address32_Unmap(DWORD address);
// The host memory of size bytes from address, or null unless they lie wholly inside one lent range.
// A size of 0 needs only the address to lie inside a range (or at the start of an empty one).
void* Address32_Resolve(DWORD address, DWORD size);
// A 64-bit field of a 64-bit layout that carries a 32-bit address, zero-extended as a WOW64
// process's pointer is. Anything else (a sign-extended address above 2 GB names kernel space, no
// process's memory) resolves to null.
void* Address32_Resolve64(ULONGLONG address, DWORD size);
// Where the search for free space starts (tests move it, e.g. to 0x80000000 and above).
void Address32_SetBase(DWORD base);
DWORD Address32_Base();

// A loan for the lifetime of the object.
class CAddress32Loan {
public:
    CAddress32Loan(void* buffer, DWORD size) : address_(Address32_Map(buffer, size)) {}
    ~CAddress32Loan() {
        if (address_) Address32_Unmap(address_);
    }
    CAddress32Loan(const CAddress32Loan&) = delete;
    CAddress32Loan& operator=(const CAddress32Loan&) = delete;

    DWORD Address() const { return address_; }

private:
    DWORD address_;
};
