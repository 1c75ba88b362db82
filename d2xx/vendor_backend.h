// Loads a D2XX library at run time and resolves the nine entry points.
#pragma once

#include <memory>
#include <string>

#include "d2xx/d2xx_types.h"

namespace d2xx {

class VendorLibrary {
  public:
    // Tries to load path; loaded() tells whether all nine entry points were found.
    explicit VendorLibrary(const std::string& path);
    ~VendorLibrary();
    VendorLibrary(const VendorLibrary&) = delete;
    VendorLibrary& operator=(const VendorLibrary&) = delete;

    bool loaded() const { return loaded_; }
    const Functions& functions() const { return functions_; }
    // Why loading failed ("" when loaded).
    const std::string& error() const { return error_; }
    // Whether the library was loaded bound to its own symbols first: it defines libusb's
    // functions itself.
    bool deep_bound() const { return deep_bound_; }

  private:
    void* handle_ = nullptr;
    Functions functions_;
    bool loaded_ = false;
    bool deep_bound_ = false;
    std::string error_;
};

}  // namespace d2xx
