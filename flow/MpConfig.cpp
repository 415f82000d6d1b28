#include "flow/MpConfig.h"

#include <cstdlib>
#include <cstring>

#include "platform/kernel/file.h"
#include "platform/kernel/resource.h"
#include "support/FileUtil.h"
#include "support/ICTypeIni.h"

DWORD g_uImageSize = 0x40000;

namespace {

constexpr DWORD kPadSize = 0x4000;
constexpr DWORD kConfigLayoutSize = 0x10000;

void FreeBuffer(BYTE*& buffer) {
    std::free(buffer);
    buffer = nullptr;
}

BYTE* AllocZeroed(DWORD size) { return static_cast<BYTE*>(std::calloc(size ? size : 1, 1)); }

}  // namespace

CMpConfig::CMpConfig() = default;

CMpConfig::~CMpConfig() { ReleaseImageBuffers(); }

void CMpConfig::ReleaseImageBuffers() {
    FreeBuffer(m_pFileImage);
    FreeBuffer(m_pUpdateImage);
    FreeBuffer(m_pReadBuffer);
    FreeBuffer(m_pConfigImage);
    FreeBuffer(m_pImageCopy);
    FreeBuffer(m_pFurtherImage);
    FreeBuffer(m_pSecondImage);
}

// Resolves the path beside the program (or as given), loads the whole file into image.
BOOL CMpConfig::LoadImageFile(CString& path, BYTE*& image, DWORD& size, DWORD& parseResult) {
    if (path.IsEmpty()) return FALSE;
    if (!MakePathFromExeFolder(path)) return FALSE;
    if (!FindFirstFilePath(path)) return FALSE;
    FreeBuffer(image);
    FreeBuffer(m_pImageCopy);
    parseResult = 0;
    size = 0;
    // Only a plain file of at most the largest image is read: a FIFO or a device would be
    // waited on, and a huge file would be held twice.
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0)
        return FALSE;
    const ULONGLONG length = GetFileLengthByPath(path);
    if (length == 0 || length > MAX_IMAGE_FILE_SIZE) return FALSE;
    size = static_cast<DWORD>(length);
    image = static_cast<BYTE*>(std::malloc(size));
    if (!image) {
        size = 0;
        return FALSE;
    }
    // A read that gives fewer bytes than the file's length fails the load: no buffer holds
    // bytes that were not read.
    if (!ReadFileToBuffer(image, size, path)) {
        FreeBuffer(image);
        size = 0;
        return FALSE;
    }
    m_pImageCopy = static_cast<BYTE*>(std::malloc(size));
    if (m_pImageCopy) {
        std::memcpy(m_pImageCopy, image, size);
        m_uImageCopySize = size;
    }
    return TRUE;
}

BOOL CMpConfig::LoadFwFile() {
    return LoadImageFile(m_strImagePath, m_pFileImage, m_uFileImageSize, m_uFileParseResult);
}

BOOL CMpConfig::LoadWorkFile() {
    return LoadImageFile(m_strWorkPath, m_pUpdateImage, m_uUpdateImageSize,
                         m_uUpdateParseResult);
}

BOOL CMpConfig::PadWorkBuffer16K() {
    // Without a copy there is nothing to carry over, whatever size a released one left behind.
    const DWORD loaded = m_pImageCopy ? m_uImageCopySize : 0;
    // A loaded image larger than the padded buffer is refused rather than copied past its end.
    if (loaded > kPadSize) return FALSE;
    BYTE* update = AllocZeroed(kPadSize);
    BYTE* copy = AllocZeroed(kPadSize);
    if (!update || !copy) {
        std::free(update);
        std::free(copy);
        return FALSE;
    }
    if (loaded) std::memcpy(update, m_pImageCopy, loaded);
    std::memcpy(copy, update, loaded);
    FreeBuffer(m_pUpdateImage);
    FreeBuffer(m_pImageCopy);
    m_pUpdateImage = update;
    m_uUpdateImageSize = kPadSize;
    m_pImageCopy = copy;
    m_uImageCopySize = kPadSize;
    return TRUE;
}

BOOL CMpConfig::LoadConfigFile() {
    if (m_strConfigPath.IsEmpty() || !MakePathFromExeFolder(m_strConfigPath) ||
        !FindFirstFilePath(m_strConfigPath))
        return FALSE;
    FreeBuffer(m_pConfigImage);
    m_uConfigImageSize = GetFileSizeByPath(m_strConfigPath);
    // The configuration image is laid into a 64 KiB image: a larger one is refused, and the
    // images laid out before stay as they are.
    if (m_uConfigImageSize > kConfigLayoutSize) {
        m_uConfigImageSize = 0;
        return FALSE;
    }
    BOOL result = FALSE;
    if (m_uConfigImageSize) {
        m_pConfigImage = AllocZeroed(m_uConfigImageSize);
        // A file that cannot be read whole is not laid out.
        if (!m_pConfigImage ||
            !ReadFileToBuffer(m_pConfigImage, m_uConfigImageSize, m_strConfigPath)) {
            FreeBuffer(m_pConfigImage);
            m_uConfigImageSize = 0;
            return FALSE;
        }
        result = TRUE;
    }
    FreeBuffer(m_pUpdateImage);
    FreeBuffer(m_pImageCopy);
    m_pUpdateImage = AllocZeroed(kConfigLayoutSize);
    m_pImageCopy = AllocZeroed(kConfigLayoutSize);
    m_uUpdateImageSize = kConfigLayoutSize;
    m_uImageCopySize = kPadSize;
    g_uImageSize = kConfigLayoutSize;
    if (m_pConfigImage && m_pUpdateImage && m_pImageCopy) {
        std::memcpy(m_pUpdateImage, m_pConfigImage, m_uConfigImageSize);
        if (m_uConfigImageSize != 0x1000)
            std::memcpy(m_pImageCopy, m_pConfigImage, m_uConfigImageSize);
    }
    return result;
}

void CMpConfig::LoadDefaultBin() {
    int id = 0;
    if (!CICTypeIni::HasIniList() || !CICTypeIni::GetDefBinId(&id)) {
        if (m_pUpdateImage) std::memset(m_pUpdateImage, 0xFF, m_uUpdateImageSize);
        m_uUpdateImageSize = 0;
        return;
    }
    if (!m_strConfigPath.IsEmpty() || !m_strWorkPath.IsEmpty()) return;
    LoadBinResource(static_cast<UINT>(id));
}

void CMpConfig::LoadBinResource(UINT resourceId) {
    HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(resourceId), L"BINARY");
    HGLOBAL loaded = resource ? LoadResource(nullptr, resource) : nullptr;
    const bool found = loaded != nullptr;
    const DWORD size = found ? SizeofResource(nullptr, resource) : 0;
    // An empty resource may lock as null: its bytes are looked at only when it has some.
    const void* bytes = size ? LockResource(loaded) : nullptr;
    // A missing or empty image leaves no image behind, never a stale pointer or size.
    FreeBuffer(m_pUpdateImage);
    m_uUpdateImageSize = 0;
    if (!found) return;
    if (g_nBusType == 2) g_uImageSize = 0x20000;
    if (!bytes) return;
    g_uImageSize = size;
    m_pUpdateImage = static_cast<BYTE*>(std::malloc(size));
    if (!m_pUpdateImage) return;
    std::memset(m_pUpdateImage, 0xFF, size);
    std::memcpy(m_pUpdateImage, bytes, size);
    m_uUpdateImageSize = size;
}

BOOL CMpConfig::AllocReadBuffer(DWORD size) {
    FreeBuffer(m_pReadBuffer);
    m_pReadBuffer = static_cast<BYTE*>(std::malloc(size ? size : 1));
    if (!m_pReadBuffer) return FALSE;
    m_uReadBufferSize = size;
    return TRUE;
}

BOOL CMpConfig::SaveReadBuffer() {
    HANDLE file = CreateFileW(m_strSavePath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return FALSE;
    DWORD written = 0;
    BOOL ok = TRUE;
    if (m_pReadBuffer && m_uReadBufferSize)
        ok = WriteFile(file, m_pReadBuffer, m_uReadBufferSize, &written, nullptr) &&
             written == m_uReadBufferSize;
    CloseHandle(file);
    return ok;
}
