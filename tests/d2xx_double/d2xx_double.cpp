// A test double of the vendor's D2XX library. The vendor's Linux headers make every status a
// 32-bit ULONG, and the x86-64 calling convention leaves the upper half of the return register
// undefined for such a result. The double's entry points are typed with a 64-bit result whose
// upper half is never zero, so a caller that reads more than 32 bits sees garbage. Behind them is
// a card simulator of its own.
#include <cstdint>

#include "d2xx/d2xx_types.h"
#include "sim/simulator.h"
#include "tests/d2xx_double/d2xx_double.h"

namespace {

using namespace d2xx;

sim::Simulator& simulator() {
    static sim::Simulator& instance = []() -> sim::Simulator& {
        sim::Simulator::instance().configure_from_environment();
        return sim::Simulator::instance();
    }();
    return instance;
}

// The 32-bit status in the low half, a pattern in the upper half.
std::uint64_t dirty(FT_STATUS status) {
    return std::uint64_t{0xA5A5A5A5} << 32 | status;
}

sim::Device* device(unsigned index) {
    return index < simulator().device_count() ? &simulator().device(index) : nullptr;
}

}  // namespace

#define QVX_EXPORT extern "C" __attribute__((visibility("default")))

QVX_EXPORT std::uint64_t FT_CreateDeviceInfoList(DWORD* n) {
    return dirty(simulator().CreateDeviceInfoList(n));
}
QVX_EXPORT std::uint64_t FT_GetDeviceInfoDetail(DWORD index, DWORD* flags, DWORD* type, DWORD* id,
                                                DWORD* loc_id, void* serial, void* description,
                                                FT_HANDLE* handle) {
    return dirty(simulator().GetDeviceInfoDetail(index, flags, type, id, loc_id, serial,
                                                 description, handle));
}
QVX_EXPORT std::uint64_t FT_Open(int n, FT_HANDLE* handle) {
    return dirty(simulator().Open(n, handle));
}
QVX_EXPORT std::uint64_t FT_Close(FT_HANDLE handle) {
    return dirty(simulator().Close(handle));
}
QVX_EXPORT std::uint64_t FT_SetBitMode(FT_HANDLE handle, UCHAR mask, UCHAR mode) {
    return dirty(simulator().SetBitMode(handle, mask, mode));
}
QVX_EXPORT std::uint64_t FT_SetTimeouts(FT_HANDLE handle, ULONG read_ms, ULONG write_ms) {
    return dirty(simulator().SetTimeouts(handle, read_ms, write_ms));
}
QVX_EXPORT std::uint64_t FT_Write(FT_HANDLE handle, void* buffer, DWORD n, DWORD* written) {
    return dirty(simulator().Write(handle, buffer, n, written));
}
QVX_EXPORT std::uint64_t FT_Read(FT_HANDLE handle, void* buffer, DWORD n, DWORD* returned) {
    return dirty(simulator().Read(handle, buffer, n, returned));
}
QVX_EXPORT std::uint64_t FT_GetStatus(FT_HANDLE handle, DWORD* rx, DWORD* tx, DWORD* event) {
    return dirty(simulator().GetStatus(handle, rx, tx, event));
}

QVX_EXPORT void qvx_double_reset() {
    simulator().configure_from_environment();
}
QVX_EXPORT void qvx_double_fail_next(unsigned index, int op, std::uint32_t status, unsigned times,
                                     unsigned skip) {
    if (sim::Device* d = device(index)) d->fail_next(static_cast<sim::Op>(op), status, times, skip);
}
QVX_EXPORT void qvx_double_fail_enumeration(std::uint32_t status) {
    simulator().fail_next_enumeration(status);
}
QVX_EXPORT void qvx_double_shorten_write(unsigned index, std::uint32_t keep, unsigned skip) {
    if (sim::Device* d = device(index)) d->shorten_write(keep, skip);
}
QVX_EXPORT void qvx_double_queue_byte(unsigned index, std::uint8_t byte) {
    if (sim::Device* d = device(index)) d->queue_to_host({&byte, 1});
}
QVX_EXPORT std::uint32_t qvx_double_card_register(unsigned index, unsigned n) {
    sim::Device* d = device(index);
    return d && d->card() ? d->card()->reg(n) : 0;
}
QVX_EXPORT void qvx_double_timeouts(unsigned index, std::uint32_t* read_ms,
                                    std::uint32_t* write_ms) {
    sim::Device* d = device(index);
    if (read_ms) *read_ms = d ? d->read_timeout_ms() : 0;
    if (write_ms) *write_ms = d ? d->write_timeout_ms() : 0;
}
