// Message maps: a class lists the messages it handles between BEGIN_MESSAGE_MAP and
// END_MESSAGE_MAP; lookups walk from the object's own class to its bases. Each entry carries a
// small typed thunk, so a handler whose signature does not fit its entry fails to compile.
#pragma once
#include <type_traits>
#include <utility>

#include "platform/mfc/cobject.h"
#include "platform/user/message.h"

class CCmdTarget;

// Calls an entry's handler on the target with the message's two parameters.
typedef LRESULT (*AFX_PMSG)(CCmdTarget* target, WPARAM wParam, LPARAM lParam);

struct AFX_MSGMAP_ENTRY {
    UINT nMessage;  // window or thread message
    UINT nCode;     // WM_COMMAND: the notification code (0 for commands and button clicks)
    UINT nID;       // WM_COMMAND: the range of control ids
    UINT nLastID;
    AFX_PMSG pfn;  // null ends a map
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

// Notification codes of WM_COMMAND (its wParam: control id in the low word, code in the high).
#define CN_COMMAND 0
#define BN_CLICKED 0
#define CBN_SELCHANGE 1
#define CBN_DROPDOWN 7
#define EN_CHANGE 0x0300

class CCmdTarget : public CObject {
    DECLARE_DYNAMIC(CCmdTarget)
public:
    // The first entry of the maps (own class first, then the bases) for message; WM_COMMAND
    // entries also match code and an id within their range.
    const AFX_MSGMAP_ENTRY* FindMessageEntry(UINT message, UINT code, UINT id) const;
    // Runs the handler of a map entry on this object.
    LRESULT CallHandler(const AFX_MSGMAP_ENTRY* entry, WPARAM wParam, LPARAM lParam);

protected:
    static const AFX_MSGMAP* GetThisMessageMap();
    virtual const AFX_MSGMAP* GetMessageMap() const;
};

namespace afx_detail {

template <class P>
P FromParam(UINT_PTR value) {
    if constexpr (std::is_pointer_v<P>) {
        return reinterpret_cast<P>(value);
    } else {
        return static_cast<P>(value);
    }
}

template <class R>
LRESULT ToResult(R value) {
    if constexpr (std::is_pointer_v<R>) {
        return reinterpret_cast<LRESULT>(value);
    } else {
        return static_cast<LRESULT>(value);
    }
}

// Handlers take none, the first, or both of (wParam, lParam), each converted to its type.
template <class T, class C, class R, class... A, size_t... I>
LRESULT Invoke(T* self, R (C::*fn)(A...), const UINT_PTR* params, std::index_sequence<I...>) {
    if constexpr (std::is_void_v<R>) {
        (self->*fn)(FromParam<A>(params[I])...);
        return 0;
    } else {
        return ToResult((self->*fn)(FromParam<A>(params[I])...));
    }
}

template <class T, class C, class R, class... A>
LRESULT Invoke(T* self, R (C::*fn)(A...), WPARAM wParam, LPARAM lParam) {
    static_assert(sizeof...(A) <= 2, "a message handler takes at most two parameters");
    const UINT_PTR params[2] = {wParam, static_cast<UINT_PTR>(lParam)};
    return Invoke(self, fn, params, std::index_sequence_for<A...>());
}

// The signatures that the entry macros expect.
typedef LRESULT SigMessage(WPARAM, LPARAM);
typedef void SigThreadMessage(WPARAM, LPARAM);
typedef void SigCommand();
typedef void SigCommandRange(UINT);
typedef void SigTimer(UINT_PTR);
typedef void SigSysCommand(UINT, LPARAM);
typedef BOOL SigDeviceChange(UINT, DWORD_PTR);

}  // namespace afx_detail

template <class T, auto Fn, class Signature>
LRESULT AfxMsgThunk(CCmdTarget* target, WPARAM wParam, LPARAM lParam) {
    static_assert(std::is_convertible_v<decltype(Fn), Signature T::*>,
                  "the handler's signature does not fit its message-map entry");
    return afx_detail::Invoke(static_cast<T*>(target), Fn, wParam, lParam);
}

#define DECLARE_MESSAGE_MAP()                        \
protected:                                           \
    static const AFX_MSGMAP* GetThisMessageMap();    \
    virtual const AFX_MSGMAP* GetMessageMap() const;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                 \
    const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
    const AFX_MSGMAP* theClass::GetThisMessageMap() {                          \
        typedef theClass ThisClass;                                            \
        typedef baseClass TheBaseClass;                                        \
        static_cast<void>(sizeof(ThisClass*));                                 \
        static const AFX_MSGMAP_ENTRY messageEntries_[] = {

#define END_MESSAGE_MAP()                                                                \
        {0, 0, 0, 0, nullptr}};                                                          \
        static const AFX_MSGMAP messageMap_ = {&TheBaseClass::GetThisMessageMap,         \
                                               &messageEntries_[0]};                     \
        return &messageMap_;                                                             \
    }

// One entry with a thunk of one's own (for handlers whose parameters need more than a cast).
#define ON_AFX_ENTRY(message, code, id, lastId, pfn) \
    {(UINT)(message), (UINT)(code), (UINT)(id), (UINT)(lastId), (pfn)},

#define AFX_TYPED_ENTRY_(message, code, id, lastId, memberFxn, signature)       \
    {(UINT)(message), (UINT)(code), (UINT)(id), (UINT)(lastId),                \
     &AfxMsgThunk<ThisClass, &ThisClass::memberFxn, afx_detail::signature>},

// LRESULT handler(WPARAM, LPARAM)
#define ON_MESSAGE(message, memberFxn) AFX_TYPED_ENTRY_(message, 0, 0, 0, memberFxn, SigMessage)
// void handler(WPARAM, LPARAM)
#define ON_THREAD_MESSAGE(message, memberFxn) \
    AFX_TYPED_ENTRY_(message, 0, 0, 0, memberFxn, SigThreadMessage)
// void handler()
#define ON_COMMAND(id, memberFxn) \
    AFX_TYPED_ENTRY_(WM_COMMAND, CN_COMMAND, id, id, memberFxn, SigCommand)
// void handler(UINT id)
#define ON_COMMAND_RANGE(id, lastId, memberFxn) \
    AFX_TYPED_ENTRY_(WM_COMMAND, CN_COMMAND, id, lastId, memberFxn, SigCommandRange)
#define ON_CONTROL(code, id, memberFxn) \
    AFX_TYPED_ENTRY_(WM_COMMAND, code, id, id, memberFxn, SigCommand)
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_CBN_SELCHANGE(id, memberFxn) ON_CONTROL(CBN_SELCHANGE, id, memberFxn)
#define ON_EN_CHANGE(id, memberFxn) ON_CONTROL(EN_CHANGE, id, memberFxn)

// Window messages with CWnd's handler names.
#define ON_WM_DESTROY() AFX_TYPED_ENTRY_(WM_DESTROY, 0, 0, 0, OnDestroy, SigCommand)
#define ON_WM_CLOSE() AFX_TYPED_ENTRY_(WM_CLOSE, 0, 0, 0, OnClose, SigCommand)
#define ON_WM_PAINT() AFX_TYPED_ENTRY_(WM_PAINT, 0, 0, 0, OnPaint, SigCommand)
#define ON_WM_TIMER() AFX_TYPED_ENTRY_(WM_TIMER, 0, 0, 0, OnTimer, SigTimer)
#define ON_WM_SYSCOMMAND() AFX_TYPED_ENTRY_(WM_SYSCOMMAND, 0, 0, 0, OnSysCommand, SigSysCommand)
#define ON_WM_DEVICECHANGE() \
    AFX_TYPED_ENTRY_(WM_DEVICECHANGE, 0, 0, 0, OnDeviceChange, SigDeviceChange)
