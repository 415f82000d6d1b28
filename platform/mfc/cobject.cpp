/*
 * Run-time class records chain to their bases through m_pfnGetBaseClass, and IsKindOf walks that
 * chain from the object's own record, so a class counts as a kind of itself and of each ancestor.
 */
#include "platform/mfc/cobject.h"

CRuntimeClass CObject::classCObject = {"CObject", sizeof(CObject), nullptr, nullptr};

CRuntimeClass* CObject::GetThisClass() { return &CObject::classCObject; }
CRuntimeClass* CObject::GetRuntimeClass() const { return &CObject::classCObject; }

BOOL CObject::IsKindOf(const CRuntimeClass* runtimeClass) const {
    return GetRuntimeClass()->IsDerivedFrom(runtimeClass);
}

CObject* CRuntimeClass::CreateObject() const {
    return m_pfnCreateObject ? m_pfnCreateObject() : nullptr;
}

BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* baseClass) const {
    for (const CRuntimeClass* c = this; c;) {
        if (c == baseClass) return TRUE;
        c = c->m_pfnGetBaseClass ? c->m_pfnGetBaseClass() : nullptr;
    }
    return FALSE;
}
