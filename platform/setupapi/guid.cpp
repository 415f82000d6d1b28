/*
 * Formats a GUID in braced form, such as {a5dcbf10-6530-11d2-901f-00c04fb951ed}, with lowerCase
 * choosing the hex case; Data4's eight bytes print as two, then six.
 */
#include "platform/setupapi/guid.h"

#include "platform/kernel/strconv.h"

std::wstring GuidText(const GUID& guid, bool lowerCase) {
    const wchar_t* format = lowerCase
                                ? L"{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}"
                                : L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}";
    const uint8_t* d = guid.Data4;
    return FormatWide(format, guid.Data1, guid.Data2, guid.Data3, d[0], d[1], d[2], d[3], d[4],
                      d[5], d[6], d[7]);
}
