// The FrontPanel C entry points the camera protocol uses, as the platform
// library exports them (declared here from their documented C types), and the
// table they are resolved into. The virtual camera exports the same names and
// gets these declarations alone, through the front_panel_api target.
#pragma once

extern "C" {
// An opaque pointer made by Construct; the calls below that take one need a handle from the same
// library, and it lives until Destruct.
typedef void *okFP_HANDLE;

typedef okFP_HANDLE (*okFrontPanel_ConstructFn)(void);
typedef void (*okFrontPanel_DestructFn)(okFP_HANDLE h);
typedef int (*okFrontPanel_GetDeviceCountFn)(okFP_HANDLE h);
// The library writes into `buf` without being told its size, so the caller must provide room;
// FrontPanelLink allows 20 bytes plus a terminator here, 32 for the device ID and 10 for the
// serial number.
typedef void (*okFrontPanel_GetDeviceListSerialFn)(okFP_HANDLE h, int num, char *buf);
// 0 means success, here and for ConfigureFPGA; IsOpen and IsFrontPanelEnabled are the reverse,
// nonzero for yes.
typedef int (*okFrontPanel_OpenBySerialFn)(okFP_HANDLE h, const char *serial);
typedef int (*okFrontPanel_IsOpenFn)(okFP_HANDLE h);
typedef void (*okFrontPanel_CloseFn)(okFP_HANDLE h);
typedef int (*okFrontPanel_GetBoardModelFn)(okFP_HANDLE h);
typedef void (*okFrontPanel_GetDeviceIDFn)(okFP_HANDLE h, char *buf);
typedef void (*okFrontPanel_GetSerialNumberFn)(okFP_HANDLE h, char *buf);
typedef int (*okFrontPanel_GetDeviceMajorVersionFn)(okFP_HANDLE h);
typedef int (*okFrontPanel_GetDeviceMinorVersionFn)(okFP_HANDLE h);
typedef int (*okFrontPanel_LoadDefaultPLLConfigurationFn)(okFP_HANDLE h);
typedef int (*okFrontPanel_ConfigureFPGAFn)(okFP_HANDLE h, const char *bitfile);
typedef int (*okFrontPanel_IsFrontPanelEnabledFn)(okFP_HANDLE h);
typedef void (*okFrontPanel_SetTimeoutFn)(okFP_HANDLE h, int milliseconds);
// Stages the bits of `value` selected by `mask` on the host; the board sees nothing until
// UpdateWireIns.
typedef int (*okFrontPanel_SetWireInValueFn)(okFP_HANDLE h, int ep, unsigned int value, unsigned int mask);
typedef int (*okFrontPanel_UpdateWireInsFn)(okFP_HANDLE h);
typedef int (*okFrontPanel_UpdateWireOutsFn)(okFP_HANDLE h);
// Answers from the copy taken by the last UpdateWireOuts, so call that first for a fresh value.
typedef unsigned int (*okFrontPanel_GetWireOutValueFn)(okFP_HANDLE h, int ep);
typedef int (*okFrontPanel_ActivateTriggerInFn)(okFP_HANDLE h, int ep, int bit);
// Returns the bytes moved, or a negative error code. `length` must be a multiple of `blockSize`.
typedef long (*okFrontPanel_WriteToBlockPipeInFn)(okFP_HANDLE h, int ep, int blockSize, long length,
                                                  const unsigned char *data);
typedef long (*okFrontPanel_ReadFromBlockPipeOutFn)(okFP_HANDLE h, int ep, int blockSize, long length,
                                                    unsigned char *data);
// Takes no handle, so it can be asked before a device is constructed.
typedef void (*okFrontPanelDLL_GetVersionFn)(char *date, char *time);
}

namespace orvane {

// Field names are the entry-point names without their prefix; `frontPanelSymbols`
// pairs each with the exported name the loader resolves.
struct FrontPanelApi {
    // A null Construct marks an empty table: installFrontPanelApi takes it as the request to drop
    // the current one.
    okFrontPanel_ConstructFn Construct = nullptr;
    okFrontPanel_DestructFn Destruct = nullptr;
    okFrontPanel_GetDeviceCountFn GetDeviceCount = nullptr;
    okFrontPanel_GetDeviceListSerialFn GetDeviceListSerial = nullptr;
    okFrontPanel_OpenBySerialFn OpenBySerial = nullptr;
    okFrontPanel_IsOpenFn IsOpen = nullptr;
    okFrontPanel_CloseFn Close = nullptr;
    okFrontPanel_GetBoardModelFn GetBoardModel = nullptr;
    okFrontPanel_GetDeviceIDFn GetDeviceID = nullptr;
    okFrontPanel_GetSerialNumberFn GetSerialNumber = nullptr;
    okFrontPanel_GetDeviceMajorVersionFn GetDeviceMajorVersion = nullptr;
    okFrontPanel_GetDeviceMinorVersionFn GetDeviceMinorVersion = nullptr;
    okFrontPanel_LoadDefaultPLLConfigurationFn LoadDefaultPLLConfiguration = nullptr;
    okFrontPanel_ConfigureFPGAFn ConfigureFPGA = nullptr;
    okFrontPanel_IsFrontPanelEnabledFn IsFrontPanelEnabled = nullptr;
    okFrontPanel_SetTimeoutFn SetTimeout = nullptr;
    okFrontPanel_SetWireInValueFn SetWireInValue = nullptr;
    okFrontPanel_UpdateWireInsFn UpdateWireIns = nullptr;
    okFrontPanel_UpdateWireOutsFn UpdateWireOuts = nullptr;
    okFrontPanel_GetWireOutValueFn GetWireOutValue = nullptr;
    okFrontPanel_ActivateTriggerInFn ActivateTriggerIn = nullptr;
    okFrontPanel_WriteToBlockPipeInFn WriteToBlockPipeIn = nullptr;
    okFrontPanel_ReadFromBlockPipeOutFn ReadFromBlockPipeOut = nullptr;
    // A new entry needs a typedef, a field and a line in resolveAll, and a library without the new
    // symbol then fails to load as a whole. Keep to function pointers: tables are compared byte by
    // byte, which padding would upset.
    okFrontPanelDLL_GetVersionFn GetVersion = nullptr;
};

}  // namespace orvane
