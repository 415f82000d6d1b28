// The built-in firmware images: each firmware name with the id of its "BINARY" resource. Six rows
// name a chip model's default image (the "Def Bin" of a chip ini); the other 48 name boards by USB
// ids, "FFU_" VID "_" PID in upper-case hexadecimal, and are chosen by a device's own ids.
// Standalone on purpose: the image builder in tools/ includes this header to know which images to
// generate, without linking anything of the system.
#pragma once

struct FirmwareNameRow {
    const char* name;
    int resourceId;
    const char* baseImage;  // the chip image a board image is made from; a chip row names itself
};

inline constexpr FirmwareNameRow kFirmwareNames[] = {
    {"FFU_3110", 3012, "FFU_3110"},
    {"FFU_3130", 3018, "FFU_3130"},
    {"FFU_3140", 3020, "FFU_3140"},
    {"FFU_3150", 3023, "FFU_3150"},
    {"FFU_3120", 3045, "FFU_3120"},
    {"FFU_3160", 3046, "FFU_3160"},
    {"FFU_7A4B_0001", 3021, "FFU_3130"},
    {"FFU_7A4C_0002", 3022, "FFU_3130"},
    {"FFU_7A4C_0003", 3035, "FFU_3130"},
    {"FFU_7A4C_0005", 3038, "FFU_3130"},
    {"FFU_7A4C_0010", 3039, "FFU_3130"},
    {"FFU_7A4C_0011", 3040, "FFU_3130"},
    {"FFU_7A4C_0012", 3041, "FFU_3130"},
    {"FFU_7A4C_0020", 3042, "FFU_3130"},
    {"FFU_7A4C_0021", 3043, "FFU_3130"},
    {"FFU_7A4C_0030", 3044, "FFU_3130"},
    {"FFU_7A4C_0031", 3047, "FFU_3130"},
    {"FFU_7A4C_0040", 3048, "FFU_3130"},
    {"FFU_7A51_1001", 3049, "FFU_3140"},
    {"FFU_7A51_1002", 3050, "FFU_3140"},
    {"FFU_7A51_1003", 3051, "FFU_3140"},
    {"FFU_7A51_1010", 3052, "FFU_3140"},
    {"FFU_7A51_1011", 3053, "FFU_3140"},
    {"FFU_7A51_1020", 3054, "FFU_3140"},
    {"FFU_7A51_1021", 3055, "FFU_3140"},
    {"FFU_7A51_1030", 3056, "FFU_3140"},
    {"FFU_7A51_1031", 3057, "FFU_3140"},
    {"FFU_7A51_1040", 3058, "FFU_3140"},
    {"FFU_7A52_2001", 3059, "FFU_3150"},
    {"FFU_7A52_2002", 3060, "FFU_3150"},
    {"FFU_7A52_2003", 3061, "FFU_3150"},
    {"FFU_7A52_2004", 3062, "FFU_3150"},
    {"FFU_7A52_2010", 3063, "FFU_3150"},
    {"FFU_7A52_2011", 3064, "FFU_3150"},
    {"FFU_7A52_2012", 3065, "FFU_3150"},
    {"FFU_7A52_2020", 3066, "FFU_3150"},
    {"FFU_7A52_2021", 3067, "FFU_3150"},
    {"FFU_7A53_3001", 3068, "FFU_3120"},
    {"FFU_7A53_3002", 3069, "FFU_3120"},
    {"FFU_7A53_3003", 3070, "FFU_3120"},
    {"FFU_7A53_3010", 3071, "FFU_3120"},
    {"FFU_7A53_3011", 3072, "FFU_3120"},
    {"FFU_7A53_3012", 3073, "FFU_3120"},
    {"FFU_7A53_3020", 3074, "FFU_3120"},
    {"FFU_7A54_4001", 3075, "FFU_3160"},
    {"FFU_7A54_4002", 3076, "FFU_3160"},
    {"FFU_7A54_4003", 3077, "FFU_3160"},
    {"FFU_7A54_4010", 3078, "FFU_3160"},
    {"FFU_7A54_4011", 3079, "FFU_3160"},
    {"FFU_7A54_4020", 3080, "FFU_3160"},
    {"FFU_7A55_5001", 3081, "FFU_3110"},
    {"FFU_7A55_5002", 3082, "FFU_3110"},
    {"FFU_7A55_5010", 3083, "FFU_3110"},
    {"FFU_7A55_5011", 3084, "FFU_3110"},
};

inline constexpr int kFirmwareNameCount =
    static_cast<int>(sizeof(kFirmwareNames) / sizeof(kFirmwareNames[0]));
static_assert(kFirmwareNameCount == 54, "six chip images and 48 board images");
