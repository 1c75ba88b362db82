// libquorvex_64.so exports the card API with the C calling convention and nothing else of ours.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace {

const std::set<std::string> kApi = {
    "SetCardName",
    "Quorvex_GetNumCards",
    "Quorvex_GetCardDetails",
    "Qvx_SerNum",
    "Quorvex_Open",
    "Quorvex_Close",
    "Quorvex_Reset_FPGA",
    "Quorvex_Write_Reg",
    "Quorvex_Read_Reg",
    "Quorvex_GetStatus",
    "Quorvex_PWR_DWN",
    "Quorvex_Debug",
    "Quorvex_Initialize",
    "Quorvex_SetClkRate",
    "Quorvex_Ext10MHz",
    "Quorvex_CreateSingleSegment",
    "Quorvex_CreateSegments",
    "Quorvex_WriteSegCode",
    "Quorvex_Write_QDR",
    "Quorvex_Place_MRK2",
    "Quorvex_Run",
    "Quorvex_Stop",
    "Quorvex_SoftTrigger",
    "Quorvex_SelExtTrig",
    "Qvx_Set_TRIG_REP_RATE",
    "Qvx_EN_TRIG_REP",
    "Qvx_RUN_STATUS",
};

// Defined dynamic symbols of a shared object, as the toolchain's nm lists them.
std::set<std::string> exported_symbols(const std::string& path) {
    std::set<std::string> names;
    const std::string command = "nm -D --defined-only '" + path + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return names;
    char line[512];
    while (fgets(line, sizeof line, pipe.get())) {
        char type = 0;
        char name[400] = {};
        unsigned long long address = 0;
        if (std::sscanf(line, "%llx %c %399s", &address, &type, name) == 3) names.insert(name);
    }
    return names;
}

// Sets an environment variable for one scope, then puts back what was there.
class ScopedEnvironment {
  public:
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value, 1);
    }
    ~ScopedEnvironment() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(SharedLibrary, ExportsExactlyTheApi) {
    // The simulator without devices: the library is loaded, called and unloaded again, and the
    // USB backend it would otherwise start (and keep for the process's life) is no concern here.
    const ScopedEnvironment no_devices("QUORVEX_SIM", "");
    void* library = dlopen(QVX_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const auto& name : kApi) EXPECT_NE(dlsym(library, name.c_str()), nullptr) << name;

    using GetNumCards = std::int32_t (*)();
    auto get_num_cards = reinterpret_cast<GetNumCards>(dlsym(library, "Quorvex_GetNumCards"));
    ASSERT_NE(get_num_cards, nullptr);
    EXPECT_GE(get_num_cards(), 0);
    dlclose(library);

    const std::set<std::string> exported = exported_symbols(QVX_LIBRARY_PATH);
    ASSERT_FALSE(exported.empty()) << "nm could not read the library";
    for (const auto& name : exported) EXPECT_TRUE(kApi.count(name)) << "also exported: " << name;
    EXPECT_EQ(exported.size(), kApi.size());
}

}  // namespace
