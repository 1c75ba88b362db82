#include "driver/driver_state.h"

namespace qvx {

DriverState& state() {
    static DriverState instance;
    return instance;
}

void reset_state() {
    state() = DriverState{};
}

}  // namespace qvx
