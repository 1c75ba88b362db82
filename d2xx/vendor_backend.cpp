#include "d2xx/vendor_backend.h"

#include <dlfcn.h>

namespace d2xx {
namespace {
template <typename Function>
bool resolve(void* library, const char* name, Function& function, std::string& error) {
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) {
        error = std::string("missing ") + name;
        return false;
    }
    function = reinterpret_cast<Function>(symbol);
    return true;
}
}  // namespace

VendorLibrary::VendorLibrary(const std::string& path) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* reason = dlerror();
        error_ = reason ? reason : "cannot be loaded";
        return;
    }
    loaded_ =
        resolve(handle_, "FT_CreateDeviceInfoList", functions_.CreateDeviceInfoList, error_) &&
        resolve(handle_, "FT_GetDeviceInfoDetail", functions_.GetDeviceInfoDetail, error_) &&
        resolve(handle_, "FT_Open", functions_.Open, error_) &&
        resolve(handle_, "FT_Close", functions_.Close, error_) &&
        resolve(handle_, "FT_SetBitMode", functions_.SetBitMode, error_) &&
        resolve(handle_, "FT_SetTimeouts", functions_.SetTimeouts, error_) &&
        resolve(handle_, "FT_Write", functions_.Write, error_) &&
        resolve(handle_, "FT_Read", functions_.Read, error_) &&
        resolve(handle_, "FT_GetStatus", functions_.GetStatus, error_);
}

VendorLibrary::~VendorLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
}

}  // namespace d2xx
