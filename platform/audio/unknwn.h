// The COM object model as the audio callers use it: IUnknown with its reference count, interface
// ids, in-process object creation, and the task allocator for memory handed across interfaces.
#pragma once
#include "platform/kernel/guid.h"
#include "platform/kernel/types.h"

typedef uint32_t UINT32;
typedef uint64_t UINT64;
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFIID;
typedef const GUID& REFCLSID;

#define E_NOINTERFACE ((HRESULT)0x80004002)
#define E_POINTER ((HRESULT)0x80004003)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154)
#define CO_E_NOTINITIALIZED ((HRESULT)0x800401F0)

#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_ALL 0x17

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    virtual ~IUnknown() = default;
};

extern const IID IID_IUnknown;

// Creates an object of a class this platform serves (the audio device enumerator); the calling
// thread must have initialised COM (CO_E_NOTINITIALIZED otherwise).
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid,
                         void** object);
LPVOID CoTaskMemAlloc(SIZE_T size);
void CoTaskMemFree(LPVOID memory);
