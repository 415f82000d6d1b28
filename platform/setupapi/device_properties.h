// The registry properties of a devnode, as SetupAPI (SPDRP_) and the configuration manager
// (CM_DRP_, one more) give them: REG_SZ and REG_MULTI_SZ in our wide characters, REG_DWORD.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/setupapi/device_tree.h"

struct DevNodeProperty {
    DWORD type = 0;
    std::vector<uint8_t> bytes;
};

// Nothing when the node lacks the property (or the number names none).
std::optional<DevNodeProperty> DevNode_Property(const DevNodeInfo& node, DWORD spdrp);
