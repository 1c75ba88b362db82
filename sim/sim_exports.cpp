// The simulator as a stand-in for the vendor's D2XX library: the nine C entry points, configured
// from QUORVEX_SIM and QUORVEX_SIM_TRACE when first used.
#include "d2xx/d2xx_types.h"
#include "sim/simulator.h"

namespace {
// The lambda runs once, on the first call of an entry point, and a second thread arriving
// meanwhile waits until it is done. Configuring replaces the device list, so it has to be complete
// before a call reaches the simulator. Later changes to the environment are not noticed.
sim::Simulator& simulator() {
    static sim::Simulator& instance = []() -> sim::Simulator& {
        sim::Simulator::instance().configure_from_environment();
        return sim::Simulator::instance();
    }();
    return instance;
}
}  // namespace

using namespace d2xx;

extern "C" {
// C linkage and default visibility keep this name findable by a program that links or loads the
// library, even when the rest is built with hidden symbols.
__attribute__((visibility("default"))) FT_STATUS FT_CreateDeviceInfoList(DWORD* n) {
    return simulator().CreateDeviceInfoList(n);
}
// Output pointers are handed on as they are; the simulator skips those that are null.
__attribute__((visibility("default"))) FT_STATUS FT_GetDeviceInfoDetail(DWORD index, DWORD* flags,
                                                                        DWORD* type, DWORD* id,
                                                                        DWORD* loc_id, void* serial,
                                                                        void* description,
                                                                        FT_HANDLE* handle) {
    return simulator().GetDeviceInfoDetail(index, flags, type, id, loc_id, serial, description,
                                           handle);
}
__attribute__((visibility("default"))) FT_STATUS FT_Open(int n, FT_HANDLE* handle) {
    return simulator().Open(n, handle);
}
// After a successful close the same handle is answered with FT_INVALID_HANDLE until the device is
// opened again.
__attribute__((visibility("default"))) FT_STATUS FT_Close(FT_HANDLE handle) {
    return simulator().Close(handle);
}
__attribute__((visibility("default"))) FT_STATUS FT_SetBitMode(FT_HANDLE handle, UCHAR mask,
                                                               UCHAR mode) {
    return simulator().SetBitMode(handle, mask, mode);
}
// The values are stored, but a read does not wait for them.
__attribute__((visibility("default"))) FT_STATUS FT_SetTimeouts(FT_HANDLE handle, ULONG read_ms,
                                                                ULONG write_ms) {
    return simulator().SetTimeouts(handle, read_ms, write_ms);
}
// Can block when QUORVEX_SIM_MEET is set, until a large enough write arrives for another device or
// the meeting times out.
__attribute__((visibility("default"))) FT_STATUS FT_Write(FT_HANDLE handle, void* buffer, DWORD n,
                                                          DWORD* written) {
    return simulator().Write(handle, buffer, n, written);
}
__attribute__((visibility("default"))) FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, DWORD n,
                                                         DWORD* returned) {
    return simulator().Read(handle, buffer, n, returned);
}
__attribute__((visibility("default"))) FT_STATUS FT_GetStatus(FT_HANDLE handle, DWORD* rx,
                                                              DWORD* tx, DWORD* event) {
    return simulator().GetStatus(handle, rx, tx, event);
}
}
