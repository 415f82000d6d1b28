// The plain device object and the factory that opens a devnode into one.
#include "vendorcmd/CamDev.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "device/ProxyDrv.h"
#include "platform/kernel/thread.h"
#include "vendorcmd/VendorRequestV2.h"

namespace {

// The firmware wants this XDATA byte cleared before a device object is made.
const DWORD kOpenPokeAddress = 0xC3BA;

// Compares the first four bytes of the context's magic; the constructor opens its own context only
// when they match and devInst is non-zero.
bool HasMagic(const CamDevContext* context) {
    return std::memcmp(context->magic, CAMDEV_MAGIC, 4) == 0;
}

}  // namespace

// CamDev_Create goes through these pointers for signature-answering devices, so changing them
// changes which object it makes, or whether it makes one at all.
CamDevFactoryHooks g_CamDevFactoryHooks = {CamDev_HookHasSignature, CamDev_HookCreateZyvCam};

DWORD CamDev_HookHasSignature(const CamDevCaps* caps) { return caps ? caps->signatureAnswered : 0; }

CZyvCam* CamDev_HookCreateZyvCam(CamDevContext* context) {
    return new (std::nothrow) CZyvCam(context);
}

// Both records are zeroed first so that fields stay zero when the open or the copy is skipped.
// m_opened is true only when UsbDev_OpenContext returns 0. A given capability record is
// deep-copied into a calloc'ed record that m_context then holds, and copied again into m_caps; if
// either step fails that record is freed and the context keeps none. Without a given record, the
// object probes its own.
CCamDev::CCamDev(CamDevContext* context) {
    std::memset(&m_context, 0, sizeof m_context);
    std::memset(&m_caps, 0, sizeof m_caps);
    if (context && HasMagic(context) && context->devInst != 0) {
        m_opened = UsbDev_OpenContext(&m_context, context->devInst) == 0;
    }
    if (context && context->caps) {
        auto* caps = static_cast<CamDevCaps*>(std::calloc(1, sizeof(CamDevCaps)));
        if (caps && CamDevCaps_Copy(context->caps, caps)) {
            m_context.caps = caps;
            CamDevCaps_Copy(caps, &m_caps);
        } else {
            std::free(caps);
        }
    } else if (UsbDev_ProbeCapabilities(&m_context, TRUE)) {
        CamDevCaps_Copy(m_context.caps, &m_caps);
    }
}

CCamDev::~CCamDev() {
    CamDevContext_Close(&m_context);
    CamDevCaps_FreeConfigBuffer(&m_caps);
}

// Frees the old copy's config buffer before the new copy is written over it.
bool CCamDev::CopyCaps() {
    CamDevCaps_FreeConfigBuffer(&m_caps);
    return CamDevCaps_Copy(m_context.caps, &m_caps) != FALSE;
}

bool CCamDev::EnsureCaps() {
    if (m_context.caps) return true;
    if (!UsbDev_ProbeCapabilities(&m_context, FALSE)) return false;
    return CopyCaps();
}

// Returns the cached copy unless refresh is set or the context has no record; a failed probe or
// copy gives null.
CamDevCaps* CCamDev::GetCaps(BOOL refresh) {
    if (m_context.caps && !refresh) return &m_caps;
    if (!UsbDev_ProbeCapabilities(&m_context, refresh)) return nullptr;
    return CopyCaps() ? &m_caps : nullptr;
}

DWORD CCamDev::GetStringDescriptor(BYTE* buffer, DWORD length, BYTE index, WORD language,
                                   DWORD* transferred) {
    // Index 0 holds the language ids, not a string.
    if (!buffer || index == 0) return ERROR_INVALID_PARAMETER;
    if (ProxyDrv_GetStringDescriptor(m_context.deviceHandleLow, m_context.deviceHandleHigh, buffer,
                                     length, index, language, transferred)) {
        return 0;
    }
    // A failure that leaves GetLastError at 0 is reported as ERROR_GEN_FAILURE, so a failed read
    // never comes back as 0.
    const DWORD error = GetLastError();
    return error != 0 ? error : ERROR_GEN_FAILURE;
}

bool CCamDev::ReadString(BYTE index, WORD language, std::wstring& text) {
    BYTE buffer[256] = {};
    DWORD moved = 0;
    if (GetStringDescriptor(buffer, sizeof buffer, index, language, &moved) != 0) return false;
    return UsbDev_StringFromDescriptor(buffer, moved, text);
}

// Probes the given context first. A device whose signature answered gets only what the hooks make,
// so a missing hook or a zero answer gives null rather than a plain CCamDev.
CCamDev* CamDev_Create(CamDevContext* context) {
    if (!context) return nullptr;
    if (!UsbDev_ProbeCapabilities(context, FALSE)) return nullptr;
    CCamDev* object = nullptr;
    if (context->caps->signatureAnswered) {
        if (g_CamDevFactoryHooks.hasSignature && g_CamDevFactoryHooks.hasSignature(context->caps) &&
            g_CamDevFactoryHooks.createZyvCam) {
            object = g_CamDevFactoryHooks.createZyvCam(context);
        }
    } else {
        object = new (std::nothrow) CCamDev(context);
    }
    // An object whose own open of the device failed would talk to nothing.
    if (object && !object->IsOpen()) {
        delete object;
        object = nullptr;
    }
    return object;
}

// The temporary context serves only the XDATA poke and the probe inside CamDev_Create. The object
// opens its own context from devInst, and the temporary one is closed whether or not creation
// succeeded. The poke's result is not checked, and the block destroys the request object before
// creation.
HRESULT CamDev_OpenDevNode(DWORD devInst, CCamDev** object) {
    if (!object) return ERROR_INVALID_PARAMETER;
    *object = nullptr;
    CamDevContext temporary;
    std::memset(&temporary, 0, sizeof temporary);
    const DWORD opened = UsbDev_OpenContext(&temporary, devInst);
    if (opened != 0) return static_cast<HRESULT>(opened);
    {
        CVendorRequestV2 poke(&temporary);
        const BYTE zero = 0;
        poke.WriteMem(kOpenPokeAddress, 1, &zero, nullptr, nullptr);
    }
    CCamDev* created = CamDev_Create(&temporary);
    CamDevContext_Close(&temporary);
    if (!created) return E_FAIL;
    *object = created;
    return S_OK;
}
