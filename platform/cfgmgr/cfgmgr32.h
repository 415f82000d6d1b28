// The configuration manager over the machine's device tree: devnodes, their relations, ids,
// status and registry properties, with the CR_ result codes.
#pragma once
#include "platform/kernel/types.h"

typedef ULONG* PULONG;
typedef DWORD DEVINST;
typedef DWORD DEVNODE;
typedef DEVINST* PDEVINST;
typedef DWORD CONFIGRET;
typedef WCHAR* DEVINSTID_W;

#define CR_SUCCESS 0x00000000u
#define CR_OUT_OF_MEMORY 0x00000002u
#define CR_INVALID_POINTER 0x00000003u
#define CR_INVALID_FLAG 0x00000004u
#define CR_INVALID_DEVNODE 0x00000005u
#define CR_INVALID_DEVINST CR_INVALID_DEVNODE
#define CR_NO_SUCH_DEVNODE 0x0000000Du
#define CR_NO_SUCH_DEVINST CR_NO_SUCH_DEVNODE
#define CR_BUFFER_SMALL 0x0000001Au
#define CR_INVALID_DEVICE_ID 0x0000001Eu
#define CR_NO_SUCH_VALUE 0x00000025u
#define CR_INVALID_PROPERTY 0x00000035u

#define CM_LOCATE_DEVNODE_NORMAL 0x00000000u
#define CM_LOCATE_DEVNODE_PHANTOM 0x00000001u

// Devnode status bits.
#define DN_ROOT_ENUMERATED 0x00000001u
#define DN_DRIVER_LOADED 0x00000002u
#define DN_ENUM_LOADED 0x00000004u
#define DN_STARTED 0x00000008u
#define DN_HAS_PROBLEM 0x00000400u
#define DN_DISABLEABLE 0x00002000u
#define DN_REMOVABLE 0x00004000u
#define DN_NT_ENUMERATOR 0x00800000u
#define DN_NT_DRIVER 0x01000000u

// Problem numbers a devnode may report.
#define CM_PROB_FAILED_START 0x0000000Au
#define CM_PROB_FAILED_INSTALL 0x0000001Cu
#define CM_PROB_DISABLED 0x00000016u

// Registry properties of a devnode (each one more than the matching SPDRP_ value).
#define CM_DRP_DEVICEDESC 0x00000001u
#define CM_DRP_HARDWAREID 0x00000002u
#define CM_DRP_COMPATIBLEIDS 0x00000003u
#define CM_DRP_SERVICE 0x00000005u
#define CM_DRP_CLASS 0x00000008u
#define CM_DRP_CLASSGUID 0x00000009u
#define CM_DRP_DRIVER 0x0000000Au
#define CM_DRP_MFG 0x0000000Cu
#define CM_DRP_FRIENDLYNAME 0x0000000Du
#define CM_DRP_LOCATION_INFORMATION 0x0000000Eu
#define CM_DRP_PHYSICAL_DEVICE_OBJECT_NAME 0x0000000Fu
#define CM_DRP_ENUMERATOR_NAME 0x00000017u
#define CM_DRP_ADDRESS 0x0000001Du
#define CM_DRP_LOCATION_PATHS 0x00000024u
#define CM_DRP_MIN 0x00000001u
#define CM_DRP_MAX 0x00000025u

// A null or empty id locates the root of the tree. Ids compare without regard to case.
CONFIGRET CM_Locate_DevNodeW(PDEVINST devInst, DEVINSTID_W deviceId, ULONG flags);
CONFIGRET CM_Get_Parent(PDEVINST parent, DEVINST devInst, ULONG flags);
CONFIGRET CM_Get_Child(PDEVINST child, DEVINST devInst, ULONG flags);
CONFIGRET CM_Get_Sibling(PDEVINST sibling, DEVINST devInst, ULONG flags);
// bufferLen in characters. A buffer too small for the id and its terminator gets as much of the
// id as fits and CR_BUFFER_SMALL.
CONFIGRET CM_Get_Device_IDW(DEVINST devInst, PWSTR buffer, ULONG bufferLen, ULONG flags);
// The id's length in characters, without the terminator.
CONFIGRET CM_Get_Device_ID_Size(PULONG length, DEVINST devInst, ULONG flags);
CONFIGRET CM_Get_DevNode_Status(PULONG status, PULONG problemNumber, DEVINST devInst, ULONG flags);
// length in bytes, in and out: CR_BUFFER_SMALL with the size needed when the buffer is missing or
// short, CR_NO_SUCH_VALUE when the devnode lacks the property.
CONFIGRET CM_Get_DevNode_Registry_PropertyW(DEVINST devInst, ULONG property, PULONG regDataType,
                                            PVOID buffer, PULONG length, ULONG flags);
