// The MFC-shaped window and thread classes in one include.
#pragma once
#include "platform/mfc/ccmdtarget.h"
#include "platform/mfc/cobject.h"
#include "platform/mfc/cwinthread.h"
#include "platform/mfc/cwnd.h"
#include "platform/user/message.h"
