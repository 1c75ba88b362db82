#include "d2xx/vendor_backend.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "d2xx/elf_exports.h"

namespace d2xx {
namespace {

// The sanitizers' run-time libraries refuse RTLD_DEEPBIND (it would bypass their interceptors).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kDeepBindingPossible = false;
#else
constexpr bool kDeepBindingPossible = true;
#endif

#ifndef QVX_MULTIARCH
#define QVX_MULTIARCH ""
#endif

// The file the dynamic loader would load for this name: a path as it is, a bare name from
// LD_LIBRARY_PATH or the system's library directories. "" when none is found.
std::filesystem::path library_file(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    std::vector<std::filesystem::path> directories;
    if (const char* paths = std::getenv("LD_LIBRARY_PATH")) {
        std::istringstream list(paths);
        for (std::string directory; std::getline(list, directory, ':');) {
            if (!directory.empty()) directories.emplace_back(directory);
        }
    }
    const std::string multiarch = QVX_MULTIARCH;
    for (const std::string& directory :
         {std::string("/usr/local/lib"), "/lib/" + multiarch, "/usr/lib/" + multiarch,
          std::string("/lib"), std::string("/usr/lib")}) {
        directories.emplace_back(directory);
    }
    for (const auto& directory : directories) {
        std::error_code error;
        if (std::filesystem::is_regular_file(directory / name, error)) return directory / name;
    }
    return {};
}

// Whether the library defines libusb's functions itself (a vendor library with libusb built in).
// Loaded as usual, its own calls to them could bind to the copy this program already has (the
// libftdi1 backend's), or the other way round: two libraries' states mixed up.
bool brings_its_own_libusb(const std::string& name) {
    constexpr std::uintmax_t kLargest = 256u << 20;
    const std::filesystem::path file = library_file(name);
    std::error_code error;
    if (file.empty() || std::filesystem::file_size(file, error) > kLargest || error) return false;
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
    return defines_dynamic_symbol(bytes, "libusb_");
}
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
    // A library with its own libusb is bound to itself first (RTLD_DEEPBIND), so that its copy and
    // this program's never call each other.
    deep_bound_ = kDeepBindingPossible && brings_its_own_libusb(path);
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | (deep_bound_ ? RTLD_DEEPBIND : 0));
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
