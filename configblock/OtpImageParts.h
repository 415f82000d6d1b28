// The two parts an OTP keeps of an image's configuration block, each written as a block of its
// own: the code part (the block's head with the small cache-code item) and the configuration part
// (the head with every other item). The head is the block header with the header items that
// follow it; the cache item is found wherever the walk meets it. Read back, the code part
// followed by the configuration part from its head on is the block again, with the cache item
// first among the items.
#pragma once
#include <cstddef>
#include <vector>

#include "platform/kernel/types.h"

// Variants of a part's header byte 2 (low three bits).
constexpr BYTE kOtpVariantConfigPart = 1;
constexpr BYTE kOtpVariantJoined = 2;
constexpr BYTE kOtpVariantCodePart = 3;

enum class OtpPartsStatus {
    Ok,
    NoBlock,     // no signature at the image start
    Unusable,    // the walk breaks, or the parts cannot be laid out (more than one cache item,
                 // a block longer than the image, an item past the block's length, a part past
                 // 16-bit lengths)
};

struct OtpImageParts {
    std::vector<BYTE> code;    // empty: the image has no cache item
    std::vector<BYTE> config;  // empty: the image has no other item
    size_t headLength = 0;     // the block header and its header items
};

// Who the parts are for. The OTP programmer always writes chipCode and the part's variant into
// byte 2, and takes a block without a cache item as it stands. The simulated-OTP layout rewrites
// byte 2 only when the block's variant is the joined one, and gives a block without a cache item
// the configuration variant too.
enum class OtpPartsFor { Programmer, SimulatedOtp };

// Lays the block at the image start out as the two parts.
OtpPartsStatus BuildOtpImageParts(const BYTE* image, size_t size, BYTE chipCode, OtpPartsFor use,
                                  OtpImageParts& parts);
