#include "platform/kernel/resource.h"
